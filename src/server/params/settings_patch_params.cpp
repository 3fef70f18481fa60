/*
 * Builds the readers that fill the engine's settings patch in place. Word lists read the enum
 * settings, strict records read the six sections, and the patch record at the end reaches those
 * sections through its members' types. Custom themes take a detour: they are read into a params
 * type first and then converted. The order of the definitions matters, because a TypeOf
 * specialization has to be declared before any code that would instantiate it.
 */
#include "server/params/settings_patch_params.h"

#include <utility>

#include "engine/store/settings_patch.h"
#include "server/params/nullable_patch_type.h"
#include "server/params/reader.h"
#include "server/params/record_types.h"
#include "server/params/theme_definition_dto.h"

namespace vesk::server::params {

namespace json = base::json;
using Patch = engine::SettingsPatchDto;

// The word lists stand in the order of the engine enums' codes.
#define VESK_SETTINGS_WORD(E, ...)                                \
  VESK_PARAMS_TYPE(E);                                            \
  const TypeOps& TypeOf<E>::ops() {                               \
    static const WordType type({__VA_ARGS__}, &set_word<E>);      \
    return type.ops;                                              \
  }

// A word's place in its list decides the value: "he" is second and gives the second Language code.
// A word added or moved here without the same change in the engine enum would still compile but
// set the wrong value.
VESK_SETTINGS_WORD(engine::Language, "en", "he")
VESK_SETTINGS_WORD(engine::StartOn, "lastTabs", "connections", "newQuery")
VESK_SETTINGS_WORD(engine::ThemeMode, "system", "light", "dark")
VESK_SETTINGS_WORD(engine::Density, "comfortable", "compact")
VESK_SETTINGS_WORD(engine::EnvironmentColors, "tabsOnly", "window", "both")
VESK_SETTINGS_WORD(engine::TabContext, "database", "label", "both", "hidden")
VESK_SETTINGS_WORD(engine::NullDisplay, "null", "symbol", "blank")
VESK_SETTINGS_WORD(engine::DateFormat, "full", "short", "relative")
VESK_SETTINGS_WORD(engine::TimeZoneDisplay, "mac", "utc", "server")
VESK_SETTINGS_WORD(engine::CopyDelimiter, "comma", "tab", "semicolon")
VESK_SETTINGS_WORD(engine::CopyNullText, "empty", "null", "backslash")

#undef VESK_SETTINGS_WORD

namespace {

// Converts one palette from the params' text type to the engine's. It runs twice for each custom
// theme, once for the light side and once for the dark.
engine::ThemeTokens engine_tokens(const ThemeTokensDto& tokens) {
  // The values are passed by position, so their order has to follow the members of
  // engine::ThemeTokens. The last one, the code colors, starts out empty.
  engine::ThemeTokens out{tokens.surface.str(), tokens.side.str(), tokens.ink.str(), tokens.line.str(),
                          tokens.accent.str(), std::nullopt};
  // Code colors may be missing. `out.code` then stays std::nullopt, which keeps a palette without
  // them apart from one that has them.
  if (tokens.code) {
    const CodeTokensDto& c = *tokens.code;
    out.code = engine::CodeTokens{c.keyword.str(), c.string.str(), c.number.str(), c.literal.str(),
                                  c.type_name.str()};
  }
  return out;
}

// A custom theme is read by the theme definition's own reader, so its
// messages are that reader's.
bool read_custom_theme(Reader& reader, json::Value& value, void* out, const void*) {
  // Reading into a local first means that a theme which fails to read leaves `out` untouched.
  ThemeDefinitionDto dto;
  if (!read_value(reader, value, TypeOf<ThemeDefinitionDto>::ops(), &dto)) return false;
  // `out` arrives untyped. The cast holds because this function is installed only in the ops of
  // engine::ThemeDefinition, just below; using it for another type would write through a wrong
  // pointer.
  auto& theme = *static_cast<engine::ThemeDefinition*>(out);
  theme.id = dto.id.str();
  theme.name = dto.name.str();
  theme.light = engine_tokens(dto.light);
  theme.dark = engine_tokens(dto.dark);
  return true;
}

}  // namespace

VESK_PARAMS_TYPE(engine::ThemeDefinition);
const TypeOps& TypeOf<engine::ThemeDefinition>::ops() {
  // No RecordType stands behind these ops: the read function is the one slot filled, and it
  // ignores its last argument, so there is no field list to keep alive.
  static const TypeOps type{&read_custom_theme, nullptr, nullptr};
  return type;
}

VESK_PARAMS_TYPE(Patch::General);
const TypeOps& TypeOf<Patch::General>::ops() {
  using S = Patch::General;
  // A key left out leaves its setting absent from the patch: {"language": "he"} sets one member
  // and says nothing about the other three.
  static const RecordType type("GeneralSettingsPatch", UnknownKeys::Reject,
                               {defaulted_field<&S::language>("language"),
                                defaulted_field<&S::start_on>("startOn"),
                                defaulted_field<&S::preview_tabs>("previewTabs"),
                                defaulted_field<&S::automatic_update_checks>("automaticUpdateChecks")});
  return type.ops;
}

VESK_PARAMS_TYPE(Patch::Appearance);
const TypeOps& TypeOf<Patch::Appearance>::ops() {
  using S = Patch::Appearance;
  // The order of this list is also the array form, so ["dark"] sets `mode` alone. Add a new
  // setting at the end: one put in the middle would shift every later position for senders of
  // arrays.
  static const RecordType type("AppearanceSettingsPatch", UnknownKeys::Reject,
                               {defaulted_field<&S::mode>("mode"),
                                defaulted_field<&S::theme>("theme"),
                                defaulted_field<&S::custom_themes>("customThemes"),
                                defaulted_field<&S::density>("density"),
                                defaulted_field<&S::text_size>("textSize"),
                                defaulted_field<&S::editor_text_size>("editorTextSize"),
                                defaulted_field<&S::ui_zoom>("uiZoom"),
                                defaulted_field<&S::motion_ms>("motionMs"),
                                defaulted_field<&S::contrast>("contrast"),
                                defaulted_field<&S::environment_colors>("environmentColors"),
                                defaulted_field<&S::tab_context>("tabContext"),
                                defaulted_field<&S::interface_font>("interfaceFont"),
                                defaulted_field<&S::code_font>("codeFont")});
  return type.ops;
}

VESK_PARAMS_TYPE(Patch::Connections);
const TypeOps& TypeOf<Patch::Connections>::ops() {
  using S = Patch::Connections;
  // Being strict matters for a patch: a misspelt key such as "timeout" fails the read, where
  // skipping it would look like success and change nothing.
  static const RecordType type("ConnectionSettingsPatch", UnknownKeys::Reject,
                               {defaulted_field<&S::timeout_secs>("timeoutSecs"),
                                defaulted_field<&S::require_ssl>("requireSsl")});
  return type.ops;
}

VESK_PARAMS_TYPE(Patch::Editor);
const TypeOps& TypeOf<Patch::Editor>::ops() {
  using S = Patch::Editor;
  // This table settles keys, order and types only; it holds no limits for numbers such as
  // `tabSize`.
  static const RecordType type("EditorSettingsPatch", UnknownKeys::Reject,
                               {defaulted_field<&S::tab_size>("tabSize"),
                                defaulted_field<&S::wrap>("wrap"),
                                defaulted_field<&S::uppercase_keywords>("uppercaseKeywords"),
                                defaulted_field<&S::suggest>("suggest"),
                                defaulted_field<&S::format_on_save>("formatOnSave"),
                                defaulted_field<&S::query_timeout_secs>("queryTimeoutSecs")});
  return type.ops;
}

VESK_PARAMS_TYPE(Patch::Tables);
const TypeOps& TypeOf<Patch::Tables>::ops() {
  using S = Patch::Tables;
  // Enum settings go through the word lists above: "relative" for `dateFormat` is the third word
  // and gives the third DateFormat code.
  static const RecordType type("TableSettingsPatch", UnknownKeys::Reject,
                               {defaulted_field<&S::page_size>("pageSize"),
                                defaulted_field<&S::null_display>("nullDisplay"),
                                defaulted_field<&S::date_format>("dateFormat"),
                                defaulted_field<&S::time_zone>("timeZone"),
                                defaulted_field<&S::copy_delimiter>("copyDelimiter"),
                                defaulted_field<&S::copy_null_text>("copyNullText"),
                                defaulted_field<&S::export_bom>("exportBom")});
  return type.ops;
}

// The wire order differs from the stored one: the agent settings come first.
VESK_PARAMS_TYPE(Patch::Safety);
const TypeOps& TypeOf<Patch::Safety>::ops() {
  using S = Patch::Safety;
  // In the array form the first item is the agent approval timeout and the third is
  // `openProdReadOnly`. Sorting this list to match the engine's struct would put array values into
  // the wrong settings.
  static const RecordType type("SafetySettingsPatch", UnknownKeys::Reject,
                               {defaulted_field<&S::agent_approval_timeout_secs>("agentApprovalTimeoutSecs"),
                                defaulted_field<&S::show_agent_query_review>("showAgentQueryReview"),
                                defaulted_field<&S::open_prod_read_only>("openProdReadOnly"),
                                defaulted_field<&S::confirm_before_editing>("confirmBeforeEditing"),
                                defaulted_field<&S::relock_minutes>("relockMinutes"),
                                defaulted_field<&S::ask_before_write_without_where>("askBeforeWriteWithoutWhere"),
                                defaulted_field<&S::confirm_drop_truncate>("confirmDropTruncate")});
  return type.ops;
}

const TypeOps& TypeOf<Patch>::ops() {
  // Sections may be left out as well, so {} reads as a patch with no section set, and {"tables":
  // {"dateFormat": "short"}} carries a single setting. Strictness applies at both levels: an
  // unknown section name fails just as an unknown key inside a section does.
  static const RecordType type("SettingsPatchDto", UnknownKeys::Reject,
                               {defaulted_field<&Patch::general>("general"),
                                defaulted_field<&Patch::appearance>("appearance"),
                                defaulted_field<&Patch::connections>("connections"),
                                defaulted_field<&Patch::editor>("editor"),
                                defaulted_field<&Patch::tables>("tables"),
                                defaulted_field<&Patch::safety>("safety")});
  return type.ops;
}

}  // namespace vesk::server::params
