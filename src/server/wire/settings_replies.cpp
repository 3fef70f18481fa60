/*
 * Maps the settings and preference records to their wire keys. Each ops() builds its table in a
 * function-local static on the first call and returns a reference into it, so the reference stays
 * valid after the call. Larger records reach smaller ones through their fields: SettingsResult
 * leads to Settings, and that to its six sections. Enums are written as words from positional
 * lists. Two plain functions at the end copy a few members out for the replies that carry part of
 * a record.
 */
#include "server/wire/settings_replies.h"

#include <set>
#include <string>

#include "engine/connections/sidebar_color_css.h"
#include "server/wire/connection_summary_dto.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/workspace_dto.h"

namespace vesk::server {

namespace {

using reply_detail::member_at;

// The folded groups and open environments are kept as sets; written as
// lists in their (byte) order.
const ReplyOps& text_set_ops() {
  // The writer gets an untyped pointer, so these ops may be paired only with a
  // std::set<std::string> member; with another type the cast would misread memory. UiPrefs pairs
  // them with folded_groups and expanded_envs.
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              const auto& set = *static_cast<const std::set<std::string>*>(value);
                              // The count goes out before the elements and must match them: a set
                              // of "a" and "b" gives begin_array(2), two string calls and
                              // end_array. An empty set still gives an array, with no string
                              // calls.
                              sink.begin_array(set.size());
                              for (const auto& text : set) sink.string(text);
                              sink.end_array();
                            },
                            nullptr, nullptr};
  return ops;
}

// A group's colour as CSS, from the same member as its word.
const ReplyOps& color_css_ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              const auto& color = *static_cast<const std::optional<engine::SidebarColor>*>(value);
                              // An absent colour must still write something, since the key
                              // "colorCss" needs a value after it. The cast above ties these ops
                              // to members of type std::optional<engine::SidebarColor>.
                              if (color) {
                                sink.string(engine::sidebar_color_css(*color));
                              } else {
                                sink.null();
                              }
                            },
                            nullptr, nullptr};
  return ops;
}

}  // namespace

// Defines ops() for one enum from its words. The list names no enumerators, so position is the
// only tie between the two: the words must stand in the enum's order, and an enumerator added in
// the middle needs its word at the same place.
#define VESK_WORDS(E, ...)                                           \
  const ReplyOps& ReplyOf<E>::ops() {                                \
    static const ReplyWordType type({__VA_ARGS__}, &word_position<E>); \
    return type.ops;                                                 \
  }

// In this list "en" is position 0 and "he" position 1. A word may occur in two lists, as "both"
// does for EnvironmentColors and TabContext, because each enum has its own static list.
VESK_WORDS(engine::Language, "en", "he")
VESK_WORDS(engine::StartOn, "lastTabs", "connections", "newQuery")
VESK_WORDS(engine::ThemeMode, "system", "light", "dark")
VESK_WORDS(engine::Density, "comfortable", "compact")
VESK_WORDS(engine::EnvironmentColors, "tabsOnly", "window", "both")
VESK_WORDS(engine::TabContext, "database", "label", "both", "hidden")
VESK_WORDS(engine::NullDisplay, "null", "symbol", "blank")
VESK_WORDS(engine::DateFormat, "full", "short", "relative")
VESK_WORDS(engine::TimeZoneDisplay, "mac", "utc", "server")
VESK_WORDS(engine::CopyDelimiter, "comma", "tab", "semicolon")
VESK_WORDS(engine::CopyNullText, "empty", "null", "backslash")
VESK_WORDS(engine::SidebarPanel, "connections", "saved", "history")

#undef VESK_WORDS

const ReplyOps& ReplyOf<engine::GeneralSettingsFile>::ops() {
  using R = engine::GeneralSettingsFile;
  // The key text is separate from the member pointer: renaming start_on in the engine leaves
  // "startOn" as it is on the wire, while editing the text changes what clients must read.
  static const ReplyRecordType type(
      {reply_field<&R::language>("language"), reply_field<&R::start_on>("startOn"),
       reply_field<&R::last_connection_id>("lastConnectionId"), reply_field<&R::preview_tabs>("previewTabs"),
       reply_field<&R::automatic_update_checks>("automaticUpdateChecks")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::AppearanceSettings>::ops() {
  using R = engine::AppearanceSettings;
  // The unit is part of the key, as in "motionMs", and this table converts nothing. If the
  // engine's member changed its unit, the key would become untrue.
  static const ReplyRecordType type({
      reply_field<&R::mode>("mode"),
      reply_field<&R::theme>("theme"),
      reply_field<&R::custom_themes>("customThemes"),
      reply_field<&R::density>("density"),
      reply_field<&R::text_size>("textSize"),
      reply_field<&R::editor_text_size>("editorTextSize"),
      reply_field<&R::ui_zoom>("uiZoom"),
      reply_field<&R::motion_ms>("motionMs"),
      reply_field<&R::contrast>("contrast"),
      reply_field<&R::environment_colors>("environmentColors"),
      reply_field<&R::tab_context>("tabContext"),
      reply_field<&R::interface_font>("interfaceFont"),
      reply_field<&R::code_font>("codeFont"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::ConnectionSettings>::ops() {
  using R = engine::ConnectionSettings;
  static const ReplyRecordType type(
      {reply_field<&R::timeout_secs>("timeoutSecs"), reply_field<&R::require_ssl>("requireSsl")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::EditorSettings>::ops() {
  using R = engine::EditorSettings;
  // "queryTimeoutSecs" comes from the editor section's own member and is independent of
  // "timeoutSecs" in the connections section.
  static const ReplyRecordType type({reply_field<&R::tab_size>("tabSize"), reply_field<&R::wrap>("wrap"),
                                     reply_field<&R::uppercase_keywords>("uppercaseKeywords"),
                                     reply_field<&R::suggest>("suggest"),
                                     reply_field<&R::format_on_save>("formatOnSave"),
                                     reply_field<&R::query_timeout_secs>("queryTimeoutSecs")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::TableSettings>::ops() {
  using R = engine::TableSettings;
  // Three of these members also go out alone through CopySettingsResult, two of them under shorter
  // keys: "copyDelimiter" here is "delimiter" there, and "copyNullText" is "nullText".
  static const ReplyRecordType type(
      {reply_field<&R::page_size>("pageSize"), reply_field<&R::null_display>("nullDisplay"),
       reply_field<&R::date_format>("dateFormat"), reply_field<&R::time_zone>("timeZone"),
       reply_field<&R::copy_delimiter>("copyDelimiter"), reply_field<&R::copy_null_text>("copyNullText"),
       reply_field<&R::export_bom>("exportBom")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::SafetySettings>::ops() {
  using R = engine::SafetySettings;
  static const ReplyRecordType type({
      reply_field<&R::agent_approval_timeout_secs>("agentApprovalTimeoutSecs"),
      reply_field<&R::show_agent_query_review>("showAgentQueryReview"),
      reply_field<&R::open_prod_read_only>("openProdReadOnly"),
      reply_field<&R::confirm_before_editing>("confirmBeforeEditing"),
      reply_field<&R::relock_minutes>("relockMinutes"),
      reply_field<&R::ask_before_write_without_where>("askBeforeWriteWithoutWhere"),
      reply_field<&R::confirm_drop_truncate>("confirmDropTruncate"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::Settings>::ops() {
  using R = engine::Settings;
  // Each section becomes an object under its own key. A new section needs a line here besides its
  // own ReplyOf; without the line it would be left out of the reply.
  static const ReplyRecordType type({reply_field<&R::general>("general"), reply_field<&R::appearance>("appearance"),
                                     reply_field<&R::connections>("connections"), reply_field<&R::editor>("editor"),
                                     reply_field<&R::tables>("tables"), reply_field<&R::safety>("safety")});
  return type.ops;
}

const ReplyOps& ReplyOf<SettingsResult>::ops() {
  // The revision stands beside the settings, not among them, so the engine's record needs no
  // member for it.
  static const ReplyRecordType type(
      {reply_field<&SettingsResult::rev>("rev"), reply_field<&SettingsResult::settings>("settings")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::GroupMeta>::ops() {
  using R = engine::GroupMeta;
  // One member feeds two keys. "color" writes it in its usual form, while the hand-made spec reads
  // the same member through member_at and writes it with color_css_ops, so the two cannot disagree
  // about whether a colour is set.
  static const ReplyRecordType type({reply_field<&R::name>("name"), reply_field<&R::color>("color"),
                                     ReplyFieldSpec{"colorCss", false, &member_at<&R::color>, &color_css_ops},
                                     reply_field<&R::favorite>("favorite")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::RecentTable>::ops() {
  using R = engine::RecentTable;
  static const ReplyRecordType type({reply_field<&R::connection_id>("connectionId"),
                                     reply_field<&R::schema>("schema"), reply_field<&R::name>("name")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::UiPrefs>::ops() {
  using R = engine::UiPrefs;
  // The two sets need hand-made specs because they are written by text_set_ops. The spec takes the
  // address of that function, not the result of calling it.
  static const ReplyRecordType type({
      reply_field<&R::sidebar_width>("sidebarWidth"),
      reply_field<&R::query_editor_h>("queryEditorH"),
      reply_field<&R::sidebar_open>("sidebarOpen"),
      reply_field<&R::sidebar_panel>("sidebarPanel"),
      reply_field<&R::panel_place>("panelPlace"),
      reply_field<&R::panel_bottom_h>("panelBottomH"),
      reply_field<&R::panel_right_w>("panelRightW"),
      reply_field<&R::panel_collapsed>("panelCollapsed"),
      ReplyFieldSpec{"foldedGroups", false, &member_at<&R::folded_groups>, &text_set_ops},
      ReplyFieldSpec{"expandedEnvs", false, &member_at<&R::expanded_envs>, &text_set_ops},
      reply_field<&R::history_keep_sql>("historyKeepSql"),
      reply_field<&R::groups>("groups"),
      reply_field<&R::recent_tables>("recentTables"),
      reply_field<&R::welcome_seen>("welcomeSeen"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<PrefsResult>::ops() {
  static const ReplyRecordType type({reply_field<&PrefsResult::rev>("rev"), reply_field<&PrefsResult::prefs>("prefs")});
  return type.ops;
}

const ReplyOps& ReplyOf<PanelPrefsResult>::ops() {
  using R = PanelPrefsResult;
  // The keys are the same as for these members in the full preferences, so a client can use one
  // set of names for both replies.
  static const ReplyRecordType type(
      {reply_field<&R::panel_place>("panelPlace"), reply_field<&R::panel_bottom_h>("panelBottomH"),
       reply_field<&R::panel_right_w>("panelRightW"), reply_field<&R::panel_collapsed>("panelCollapsed")});
  return type.ops;
}

const ReplyOps& ReplyOf<CopySettingsResult>::ops() {
  using R = CopySettingsResult;
  static const ReplyRecordType type({reply_field<&R::delimiter>("delimiter"), reply_field<&R::null_text>("nullText"),
                                     reply_field<&R::null_display>("nullDisplay")});
  return type.ops;
}

PanelPrefsResult panel_prefs_result(const engine::UiPrefs& prefs) {
  // The braces fill the members in declaration order. panel_bottom_h and panel_right_w are both
  // floats in the result, so swapping them here would still compile and would send the height as
  // the width.
  return {prefs.panel_place, prefs.panel_bottom_h, prefs.panel_right_w, prefs.panel_collapsed};
}

CopySettingsResult copy_settings_result(const engine::TableSettings& tables) {
  // Order matters here too, but the three members are of different enum types, so a wrong order
  // does not compile.
  return {tables.copy_delimiter, tables.copy_null_text, tables.null_display};
}

}  // namespace vesk::server
