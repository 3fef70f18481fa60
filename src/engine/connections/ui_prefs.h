#pragma once
// The owner's sidebar and panel layout, kept as one JSON object under
// "ui.prefs". `UiPrefs::to_json` is the record's only writer; every writer
// saves through `save_ui_prefs`, which keeps members this version does not
// know.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class Store;
struct ShellState;

enum class SidebarPanel : std::uint8_t { Connections, Saved, History };
// Stored "Bottom" and "Right"; the front end's wire spells them in lower case.
enum class PanelPlace : std::uint8_t { Bottom, Right };
enum class SidebarColor : std::uint8_t { Blue, Green, Amber, Purple, Pink, Slate };

std::string_view sidebar_panel_name(SidebarPanel panel);
std::string_view panel_place_name(PanelPlace place);
std::string_view sidebar_color_name(SidebarColor color);
// Exact and case-sensitive against the six names.
std::optional<SidebarColor> sidebar_color_from_name(std::string_view name);

// One sidebar group.
struct GroupMeta {
  std::optional<std::string> name;
  std::optional<SidebarColor> color;
  bool favorite = false;

  friend bool operator==(const GroupMeta&, const GroupMeta&) = default;
};

// One recently opened table; equal when all three texts are.
struct RecentTable {
  std::string connection_id;
  std::string schema;
  std::string name;

  friend bool operator==(const RecentTable&, const RecentTable&) = default;
};

// Fields in their declared order, which is also the written order. The
// initial values are those of a record that does not exist yet.
struct UiPrefs {
  float sidebar_width = 236;
  float query_editor_h = 232;
  bool sidebar_open = true;
  SidebarPanel sidebar_panel = SidebarPanel::Connections;
  PanelPlace panel_place = PanelPlace::Bottom;
  float panel_bottom_h = 300;
  float panel_right_w = 440;
  bool panel_collapsed = true;
  std::set<std::string> folded_groups;
  std::set<std::string> expanded_envs;
  bool history_keep_sql = true;
  std::map<std::string, GroupMeta> groups;  // by group key
  std::vector<RecentTable> recent_tables;   // most recent first
  // A stored object without the key reads true: only a record never saved
  // has not shown the welcome.
  bool welcome_seen = false;

  // The JSON form: the fourteen keys in order, floats through the JSON
  // layer's one float writer.
  base::json::Object to_json() const;

  // Floats compare numerically.
  friend bool operator==(const UiPrefs&, const UiPrefs&) = default;
};

// A new connection shows in the sidebar with its group unfolded and itself
// expanded. The expanded list stays within what the front end may send back
// whole (`max_string_set_entries`): a list past it could never be changed
// again, so past it a new connection starts folded.
void show_new_connection(UiPrefs& prefs, const std::string& group_key, const std::string& connection_id);

// Reads a record from a JSON value: lenient about what it does not know,
// strict about the type of what it does. The error is the reader's message.
std::expected<UiPrefs, std::string> ui_prefs_from_json(const base::json::Value& value);
// The same from stored text; only white space may follow the value, and
// syntax errors name their line and column.
std::expected<UiPrefs, std::string> ui_prefs_from_text(std::string_view text);

// The stored record: none when no row; unreadable text is a `Json` error.
StoreResult<std::optional<UiPrefs>> read_ui_prefs(Store& store);
// The rule every reader follows: no row and every error give a new record.
UiPrefs load_ui_prefs(Store& store);

// Takes "groups" out of `object` (its last member moves into the gap).
std::optional<base::json::Value> ui_prefs_groups_from_json(base::json::Object& object);
// The "groups" to store: the new groups, each keeping the members of its
// stored entry that the new one does not have; groups gone are dropped.
base::json::Value merge_ui_prefs_json(std::optional<base::json::Value> old_groups, base::json::Value new_groups);

// Writes the record into the stored object (members of other versions stay)
// and publishes it. The caller holds the saved-state lock (or the layout
// lock) from its load to here. Blocking.
std::expected<void, std::string> save_ui_prefs(Store& store, ShellState& shell, const UiPrefs& prefs);

// Reads the stored record (a new one when there is none or it cannot be
// read), lets `change` edit it and writes it back as `save_ui_prefs` does,
// in one write transaction, then publishes it: a change another process
// made to the document meanwhile stays. A readable record the change leaves
// equal is not written. Blocking.
std::expected<void, std::string> update_ui_prefs(Store& store, ShellState& shell,
                                                 const std::function<void(UiPrefs&)>& change);

// Makes the record the published copy and sends "prefs", unless it equals
// the copy already published.
void publish_ui_prefs(ShellState& shell, UiPrefs prefs);

}  // namespace vesk::engine
