/*
 * Links the settings enumerators to the texts written to the stored document. Nothing ties an
 * array to its enumeration except order, so a new enumerator needs its word at the same position
 * and the size raised to match.
 */
#pragma once
// The stored words of the enumerated settings, indexed by variant.

#include <array>
#include <string_view>

namespace vesk::engine::settings_words {

inline constexpr std::array<std::string_view, 2> language{"en", "he"};
inline constexpr std::array<std::string_view, 3> start_on{"last_tabs", "connections", "new_query"};
inline constexpr std::array<std::string_view, 3> mode{"system", "light", "dark"};
inline constexpr std::array<std::string_view, 2> density{"comfortable", "compact"};
inline constexpr std::array<std::string_view, 3> environment_colors{"tabs_only", "window", "both"};
// TabContext::Hidden is 3, the last valid index here.
inline constexpr std::array<std::string_view, 4> tab_context{"database", "label", "both", "hidden"};
// The first entry is the text "null", a display choice, and not a JSON null.
inline constexpr std::array<std::string_view, 3> null_display{"null", "symbol", "blank"};
inline constexpr std::array<std::string_view, 3> date_format{"full", "short", "relative"};
inline constexpr std::array<std::string_view, 3> time_zone{"mac", "utc", "server"};
inline constexpr std::array<std::string_view, 3> copy_delimiter{"comma", "tab", "semicolon"};
inline constexpr std::array<std::string_view, 3> copy_null_text{"empty", "null", "backslash"};

}  // namespace vesk::engine::settings_words
