#pragma once
// The settings document and the sidebar and panel preferences as replies
// and the "settings" and "prefs" events write them. Each wire record is the
// engine's own record declared for writing (`SettingsDto` is `Settings`,
// `PrefsDto` is `UiPrefs`), so a reply costs no copy into another shape:
// sections in their fixed order whatever the stored document's order,
// optional settings written null, words in the wire's camelCase.

#include <cstdint>

#include "engine/connections/ui_prefs.h"
#include "engine/settings/settings.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/theme_replies.h"

namespace vesk::server {

// "general", "appearance", "connections", "editor", "tables", "safety".
using SettingsDto = engine::Settings;
// Fourteen keys; "groups" in byte order of the group keys, each group with
// its colour's CSS form beside the colour word.
using PrefsDto = engine::UiPrefs;

// getSettings, patchSettings.
struct SettingsResult {
  std::uint64_t rev = 0;
  SettingsDto settings;
};

// getPrefs, patchPrefs.
struct PrefsResult {
  std::uint64_t rev = 0;
  PrefsDto prefs;
};

// getPanelPrefs, patchPanelPrefs: the panel keys of the preferences.
struct PanelPrefsResult {
  engine::PanelPlace panel_place = engine::PanelPlace::Bottom;
  float panel_bottom_h = 0;
  float panel_right_w = 0;
  bool panel_collapsed = false;
};
PanelPrefsResult panel_prefs_result(const engine::UiPrefs& prefs);

// getCopySettings: the copy keys of the tables section.
struct CopySettingsResult {
  engine::CopyDelimiter delimiter = engine::CopyDelimiter::Comma;
  engine::CopyNullText null_text = engine::CopyNullText::Empty;
  engine::NullDisplay null_display = engine::NullDisplay::Null;
};
CopySettingsResult copy_settings_result(const engine::TableSettings& tables);

VESK_REPLY_TYPE(engine::Language);
VESK_REPLY_TYPE(engine::StartOn);
VESK_REPLY_TYPE(engine::ThemeMode);
VESK_REPLY_TYPE(engine::Density);
VESK_REPLY_TYPE(engine::EnvironmentColors);
VESK_REPLY_TYPE(engine::TabContext);
VESK_REPLY_TYPE(engine::NullDisplay);
VESK_REPLY_TYPE(engine::DateFormat);
VESK_REPLY_TYPE(engine::TimeZoneDisplay);
VESK_REPLY_TYPE(engine::CopyDelimiter);
VESK_REPLY_TYPE(engine::CopyNullText);
VESK_REPLY_TYPE(engine::GeneralSettingsFile);
VESK_REPLY_TYPE(engine::AppearanceSettings);
VESK_REPLY_TYPE(engine::ConnectionSettings);
VESK_REPLY_TYPE(engine::EditorSettings);
VESK_REPLY_TYPE(engine::TableSettings);
VESK_REPLY_TYPE(engine::SafetySettings);
VESK_REPLY_TYPE(engine::Settings);
VESK_REPLY_TYPE(SettingsResult);
VESK_REPLY_TYPE(engine::SidebarPanel);
VESK_REPLY_TYPE(engine::GroupMeta);
VESK_REPLY_TYPE(engine::RecentTable);
VESK_REPLY_TYPE(engine::UiPrefs);
VESK_REPLY_TYPE(PrefsResult);
VESK_REPLY_TYPE(PanelPrefsResult);
VESK_REPLY_TYPE(CopySettingsResult);

}  // namespace vesk::server
