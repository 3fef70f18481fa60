#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "engine/settings/theme_definition.h"

namespace vesk::engine {

// A setting that may be turned off: not given (none), given as null (an
// empty inner value) or given as a value.
template <class T>
using NullablePatch = std::optional<std::optional<T>>;

enum class Language : std::uint8_t { En, He };
enum class StartOn : std::uint8_t { LastTabs, Connections, NewQuery };
enum class ThemeMode : std::uint8_t { System, Light, Dark };
enum class Density : std::uint8_t { Comfortable, Compact };
enum class EnvironmentColors : std::uint8_t { TabsOnly, Window, Both };
enum class TabContext : std::uint8_t { Database, Label, Both, Hidden };
enum class NullDisplay : std::uint8_t { Null, Symbol, Blank };
enum class DateFormat : std::uint8_t { Full, Short, Relative };
enum class TimeZoneDisplay : std::uint8_t { Mac, Utc, Server };
enum class CopyDelimiter : std::uint8_t { Comma, Tab, Semicolon };
enum class CopyNullText : std::uint8_t { Empty, Null, Backslash };

// The "patchSettings" parameters: per section, only the fields the owner
// changed. Fields are in the order the stored document writes them.
struct SettingsPatchDto {
  struct General {
    std::optional<Language> language;
    std::optional<StartOn> start_on;
    std::optional<bool> preview_tabs;
    std::optional<bool> automatic_update_checks;
  };
  struct Appearance {
    std::optional<ThemeMode> mode;
    std::optional<std::string> theme;
    std::optional<std::vector<ThemeDefinition>> custom_themes;
    std::optional<Density> density;
    std::optional<float> text_size;
    NullablePatch<float> editor_text_size;
    std::optional<std::uint16_t> ui_zoom;
    std::optional<std::uint32_t> motion_ms;
    std::optional<std::int8_t> contrast;
    std::optional<EnvironmentColors> environment_colors;
    std::optional<TabContext> tab_context;
    std::optional<std::string> interface_font;
    std::optional<std::string> code_font;
  };
  struct Connections {
    std::optional<std::uint32_t> timeout_secs;
    std::optional<bool> require_ssl;
  };
  struct Editor {
    std::optional<std::uint8_t> tab_size;
    std::optional<bool> wrap;
    std::optional<bool> uppercase_keywords;
    std::optional<bool> suggest;
    std::optional<bool> format_on_save;
    NullablePatch<std::uint32_t> query_timeout_secs;
  };
  struct Tables {
    std::optional<std::uint32_t> page_size;
    std::optional<NullDisplay> null_display;
    std::optional<DateFormat> date_format;
    std::optional<TimeZoneDisplay> time_zone;
    std::optional<CopyDelimiter> copy_delimiter;
    std::optional<CopyNullText> copy_null_text;
    std::optional<bool> export_bom;
  };
  struct Safety {
    std::optional<bool> open_prod_read_only;
    std::optional<bool> confirm_before_editing;
    NullablePatch<std::uint32_t> relock_minutes;
    std::optional<bool> ask_before_write_without_where;
    std::optional<bool> confirm_drop_truncate;
    std::optional<std::uint32_t> agent_approval_timeout_secs;
    std::optional<bool> show_agent_query_review;
  };

  std::optional<General> general;
  std::optional<Appearance> appearance;
  std::optional<Connections> connections;
  std::optional<Editor> editor;
  std::optional<Tables> tables;
  std::optional<Safety> safety;
};

// The patch as an object with the stored keys and texts of "ui.settings",
// sections and members in their fixed order, ready to be merged into the
// stored document. Floats are written in their shortest text with ".0" on
// whole values; a given null stays null.
base::json::Value settings_patch_to_json(const SettingsPatchDto& patch);

}  // namespace vesk::engine
