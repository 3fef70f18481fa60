/*
 * Turns the stored settings text into a Settings record, or into the message of the first
 * mismatch. load_settings fetches the text, read_settings_text parses it, and read_settings hands
 * each known section to its own reader, which walks the members through read_section and picks the
 * field with the VESK_SETTING macros. The record starts from its defaults, so absent members keep
 * them, and unknown members are skipped. Last, the older reopen_tabs switch is folded into
 * start_on.
 */
#include "engine/settings/settings.h"

#include <algorithm>
#include <array>
#include <functional>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/reader_messages.h"
#include "engine/store/settings_words.h"
#include "engine/store/store.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace {

using base::json::Object;
using base::json::Route;
using base::json::Value;

// A member reader: nothing on success, else the message.
using Failure = std::optional<std::string>;

// Values are described as a parsed document describes them: numbers by
// their class ("integer `70000`", "floating point `2.5`").
constexpr Route kRoute = Route::Held;

template <class T>
Failure take(base::json::ReadResult<T> read, auto& out) {
  if (!read) return read.error().message();
  out = *read;
  return std::nullopt;
}

// The field's C++ type picks the overload and with it the accepted range: a std::uint8_t field
// refuses 300. Changing a field's type therefore changes which stored documents can be read.
Failure read_member(const Value& v, bool& out) { return take(base::json::read_bool(v, kRoute), out); }
Failure read_member(const Value& v, std::uint8_t& out) { return take(base::json::read_u8(v, kRoute), out); }
Failure read_member(const Value& v, std::uint16_t& out) { return take(base::json::read_u16(v, kRoute), out); }
Failure read_member(const Value& v, std::uint32_t& out) { return take(base::json::read_u32(v, kRoute), out); }
Failure read_member(const Value& v, std::int8_t& out) { return take(base::json::read_i8(v, kRoute), out); }
Failure read_member(const Value& v, float& out) { return take(base::json::read_f32(v, kRoute), out); }
Failure read_member(const Value& v, std::string& out) {
  auto text = base::json::read_string(v, kRoute);
  if (!text) return text.error().message();
  out.assign(*text);
  return std::nullopt;
}
// Null and absence differ: a null relock_minutes clears the value, while a missing one keeps the
// default of 10.
template <class T>
Failure read_member(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto failed = read_member(v, inner)) return failed;
  out = std::move(inner);
  return std::nullopt;
}

// A word of the enumeration gives its variant; any other string variant 0.
template <class E, std::size_t N>
Failure read_word(const Value& v, E& out, const std::array<std::string_view, N>& words) {
  auto text = base::json::read_string(v, kRoute);
  if (!text) return text.error().message();
  out = E{};
  // A match casts its array index to the enumeration, so a word list must stay in enumerator
  // order; a word inserted in one place only would shift the meaning of later ones.
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == *text) out = static_cast<E>(i);
  }
  return std::nullopt;
}

// One bad theme fails the whole list, and with it the whole document.
Failure read_themes(const Value& v, std::vector<ThemeDefinition>& out) {
  const auto* list = v.if_array();
  if (!list) return base::json::invalid_type(base::json::describe_found(v, kRoute), "a sequence");
  out.clear();
  for (const Value& element : *list) {
    auto theme = theme_definition_from_value(element);
    if (!theme) return std::move(theme.error());
    out.push_back(std::move(*theme));
  }
  return std::nullopt;
}

// Walks the members of one section in document order; members the section
// does not know are skipped.
// `repeated`: the stored text gave the member more than once, which a
// member the section knows may not be.
using MemberReader = std::function<Failure(std::string_view key, const Value& value, bool repeated)>;

// The reader returns nothing both for a member it took and for one it does not know, so the walk
// goes on; the first message stops it.
Failure read_section(const Value& v, std::string_view struct_name, const MemberReader& reader) {
  if (!v.is_object()) {
    return base::json::ReadError{base::json::ReadFailure::InvalidType, base::json::describe_found(v, kRoute),
                                 std::string(struct_name)}
        .message();
  }
  const Object& object = v.as_object();
  for (const auto& member : object) {
    if (auto failed = reader(member.key(), member.value, member.repeated())) return failed;
  }
  return std::nullopt;
}

// Needs key, value, repeated and out in scope, and returns from the enclosing reader only on a
// match. The field name is also the JSON key: renaming a field makes its stored value an unknown
// member, which is skipped, and the default comes back.
#define VESK_SETTING(name) \
  if (key == #name) return repeated ? base::json::duplicate_field(key) : read_member(value, out.name);
#define VESK_SETTING_WORD(name, words) \
  if (key == #name) return repeated ? base::json::duplicate_field(key) : read_word(value, out.name, settings_words::words);

Failure read_general(const Value& v, GeneralSettingsFile& out) {
  return read_section(v, "struct GeneralSettingsFile", [&](std::string_view key, const Value& value, bool repeated) {
    VESK_SETTING_WORD(language, language)
    VESK_SETTING(reopen_tabs)
    VESK_SETTING_WORD(start_on, start_on)
    VESK_SETTING(last_connection_id)
    VESK_SETTING(preview_tabs)
    VESK_SETTING(automatic_update_checks)
    return Failure();
  });
}

// custom_themes is written out by hand because no read_member overload takes a list of themes.
Failure read_appearance(const Value& v, AppearanceSettings& out) {
  return read_section(v, "struct AppearanceSettings", [&](std::string_view key, const Value& value, bool repeated) {
    VESK_SETTING_WORD(mode, mode)
    VESK_SETTING(theme)
    if (key == "custom_themes") return repeated ? base::json::duplicate_field(key) : read_themes(value, out.custom_themes);
    VESK_SETTING_WORD(density, density)
    VESK_SETTING(text_size)
    VESK_SETTING(editor_text_size)
    VESK_SETTING(ui_zoom)
    VESK_SETTING(motion_ms)
    VESK_SETTING(contrast)
    VESK_SETTING_WORD(environment_colors, environment_colors)
    VESK_SETTING_WORD(tab_context, tab_context)
    VESK_SETTING(interface_font)
    VESK_SETTING(code_font)
    return Failure();
  });
}

Failure read_connections(const Value& v, ConnectionSettings& out) {
  return read_section(v, "struct ConnectionSettings", [&](std::string_view key, const Value& value, bool repeated) {
    VESK_SETTING(timeout_secs)
    VESK_SETTING(require_ssl)
    return Failure();
  });
}

// Only the type limits hold here: a tab_size of 3 is read, and check_ranges refuses it when a
// patch sends it.
Failure read_editor(const Value& v, EditorSettings& out) {
  return read_section(v, "struct EditorSettings", [&](std::string_view key, const Value& value, bool repeated) {
    VESK_SETTING(tab_size)
    VESK_SETTING(wrap)
    VESK_SETTING(uppercase_keywords)
    VESK_SETTING(suggest)
    VESK_SETTING(format_on_save)
    VESK_SETTING(query_timeout_secs)
    return Failure();
  });
}

Failure read_tables(const Value& v, TableSettings& out) {
  return read_section(v, "struct TableSettings", [&](std::string_view key, const Value& value, bool repeated) {
    VESK_SETTING(page_size)
    VESK_SETTING_WORD(null_display, null_display)
    VESK_SETTING_WORD(date_format, date_format)
    VESK_SETTING_WORD(time_zone, time_zone)
    VESK_SETTING_WORD(copy_delimiter, copy_delimiter)
    VESK_SETTING_WORD(copy_null_text, copy_null_text)
    VESK_SETTING(export_bom)
    return Failure();
  });
}

Failure read_safety(const Value& v, SafetySettings& out) {
  // Settings starts with show_agent_query_review false; a present section switches to the struct's
  // own defaults, so {} gives false and {"safety":{}} gives true. This must come before the walk,
  // or it would wipe members just read.
  out = SafetySettings{};
  return read_section(v, "struct SafetySettings", [&](std::string_view key, const Value& value, bool repeated) {
    VESK_SETTING(agent_approval_timeout_secs)
    VESK_SETTING(show_agent_query_review)
    VESK_SETTING(open_prod_read_only)
    VESK_SETTING(confirm_before_editing)
    VESK_SETTING(relock_minutes)
    VESK_SETTING(ask_before_write_without_where)
    VESK_SETTING(confirm_drop_truncate)
    return Failure();
  });
}

#undef VESK_SETTING
#undef VESK_SETTING_WORD

// Used for the duplicate test alone. A new section needs an entry here and a line in
// read_settings.
constexpr std::array<std::string_view, 6> kSections{"general", "appearance", "connections", "editor", "tables", "safety"};

}  // namespace

std::expected<Settings, std::string> read_settings(const Value& document) {
  Settings out;
  const Failure failed = read_section(document, "struct SettingsFile", [&](std::string_view key, const Value& value, bool repeated) -> Failure {
    // An unknown name may repeat, since it is skipped anyway.
    if (repeated && std::ranges::find(kSections, key) != kSections.end()) return base::json::duplicate_field(key);
    if (key == "general") return read_general(value, out.general);
    if (key == "appearance") return read_appearance(value, out.appearance);
    if (key == "connections") return read_connections(value, out.connections);
    if (key == "editor") return read_editor(value, out.editor);
    if (key == "tables") return read_tables(value, out.tables);
    if (key == "safety") return read_safety(value, out.safety);
    return std::nullopt;
  });
  if (failed) return std::unexpected(*failed);
  // The older switch only ever turned "last tabs" into the connections list.
  if (!out.general.reopen_tabs && out.general.start_on == StartOn::LastTabs) {
    out.general.start_on = StartOn::Connections;
  }
  // With the old switch levelled out, records that mean the same compare equal. A stored false
  // with last_tabs has become Connections by now; with new_query the start choice stays as it was.
  out.general.reopen_tabs = true;
  return out;
}

std::expected<Settings, std::string> read_settings_text(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return read_settings(*parsed);
}

Settings load_settings(Store& store) {
  std::optional<std::string> text;
  {
    // The store is locked only while the text is fetched; parsing works on the moved-out text
    // after the lock is gone.
    auto held = store.lock();
    auto stored = ui_state_get_text(held, "ui.settings");
    if (!stored || !*stored) return Settings{};
    text = std::move(**stored);
  }
  auto read = read_settings_text(*text);
  // One bad member drops the whole document: with page_size stored as the string "100", the chosen
  // theme reads as its default too.
  return read ? std::move(*read) : Settings{};
}

// The reverse of read_word, by the same index, so a word written from here reads back as the same
// choice.
std::string_view start_on_word(StartOn start_on) {
  return settings_words::start_on[static_cast<std::size_t>(start_on)];
}

}  // namespace vesk::engine
