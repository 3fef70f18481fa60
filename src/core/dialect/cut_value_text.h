#pragma once
// How a value that was only partly loaded is described to the owner.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::core {

// One digit after the point, a trailing ".0" dropped, a blank, the unit:
// 1.5 KB, 2 KB, 1000 KB (for 999,999 bytes).
std::string format_decimal_size(double number, std::string_view unit);

// Below 1000: "<n> bytes"; then KB, MB and GB of 1000.
std::string size_word(std::uint64_t bytes);

struct CutDescription {
  std::string preview;  // empty for a binary prefix
  std::string suffix;
};

// Nothing when the text is not a cut cell text.
std::optional<CutDescription> describe_cut_value(std::string_view text);

// The preview and the suffix joined; nothing when the text is not cut.
std::optional<std::string> cut_value_text(std::string_view text);

// Whether the text is one of the forms in which the app shows a value it has
// not loaded whole: a preview with its size note, the note of a cut binary
// value, or the size text of a binary value.
bool is_value_preview_text(std::string_view text);

}  // namespace vesk::core
