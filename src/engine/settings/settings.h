#pragma once  // Notes on this area: docs/engine/settings.md
// The application's settings document ("ui.settings") as one record, with
// its strict reader. Reading applies only the limits of each value's type;
// the narrower limits belong to patches.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "engine/settings/theme_definition.h"
#include "engine/store/settings_patch.h"

namespace vesk::engine {

class Store;

struct GeneralSettingsFile {
  Language language = Language::En;
  // Always true once read: a stored false only moves start_on.
  bool reopen_tabs = true;
  StartOn start_on = StartOn::LastTabs;
  std::optional<std::string> last_connection_id;
  bool preview_tabs = true;
  bool automatic_update_checks = false;

  friend bool operator==(const GeneralSettingsFile&, const GeneralSettingsFile&) = default;
};

struct AppearanceSettings {
  ThemeMode mode = ThemeMode::System;
  std::string theme = "vesk";
  std::vector<ThemeDefinition> custom_themes;
  Density density = Density::Comfortable;
  float text_size = 13;
  std::optional<float> editor_text_size;
  std::uint16_t ui_zoom = 100;
  std::uint32_t motion_ms = 150;
  std::int8_t contrast = 0;
  EnvironmentColors environment_colors = EnvironmentColors::TabsOnly;
  TabContext tab_context = TabContext::Database;
  std::string interface_font = "SF Pro";
  std::string code_font = "IBM Plex Mono";

  friend bool operator==(const AppearanceSettings&, const AppearanceSettings&) = default;
};

struct ConnectionSettings {
  std::uint32_t timeout_secs = 30;
  bool require_ssl = false;

  friend bool operator==(const ConnectionSettings&, const ConnectionSettings&) = default;
};

struct EditorSettings {
  std::uint8_t tab_size = 2;
  bool wrap = false;
  bool uppercase_keywords = true;
  bool suggest = true;
  bool format_on_save = false;
  // None: queries run without a time-out.
  std::optional<std::uint32_t> query_timeout_secs;

  friend bool operator==(const EditorSettings&, const EditorSettings&) = default;
};

struct TableSettings {
  std::uint32_t page_size = 100;
  NullDisplay null_display = NullDisplay::Null;
  DateFormat date_format = DateFormat::Full;
  TimeZoneDisplay time_zone = TimeZoneDisplay::Mac;
  CopyDelimiter copy_delimiter = CopyDelimiter::Comma;
  CopyNullText copy_null_text = CopyNullText::Empty;
  bool export_bom = false;

  friend bool operator==(const TableSettings&, const TableSettings&) = default;
};

struct SafetySettings {
  std::uint32_t agent_approval_timeout_secs = 120;
  // Defaults to true inside a stored section; a document without the
  // section reads it as false.
  bool show_agent_query_review = true;
  // Prod connections open read only; the built-in Prod label follows it.
  bool open_prod_read_only = true;
  bool confirm_before_editing = true;
  // Minutes after which unlocked editing locks again; none is never.
  std::optional<std::uint32_t> relock_minutes = 10;
  bool ask_before_write_without_where = true;
  bool confirm_drop_truncate = true;

  friend bool operator==(const SafetySettings&, const SafetySettings&) = default;
};

struct Settings {
  GeneralSettingsFile general;
  AppearanceSettings appearance;
  ConnectionSettings connections;
  EditorSettings editor;
  TableSettings tables;
  SafetySettings safety = missing_safety();

  // A deep copy; the record owns all it holds.
  Settings clone() const { return *this; }

  friend bool operator==(const Settings&, const Settings&) = default;

 private:
  static SafetySettings missing_safety() {
    SafetySettings s;
    s.show_agent_query_review = false;
    return s;
  }
};

// The document from a parsed value, or the message of the first mismatch
// (a wrong JSON type, an integer outside its type, null where none is
// allowed, a repeated member).
std::expected<Settings, std::string> read_settings(const base::json::Value& document);
// The same over stored text: one JSON object, white space around it only.
std::expected<Settings, std::string> read_settings_text(std::string_view text);

// The stored document; a missing row, a store failure or a document that
// breaks the reading rules reads as the defaults, silently.
Settings load_settings(Store& store);

// The stored word of a start choice ("last_tabs", "connections",
// "new_query").
std::string_view start_on_word(StartOn start_on);

}  // namespace vesk::engine
