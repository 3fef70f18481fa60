/*
 * Reads the sidebar and panel preferences from one JSON document in the store, changes them,
 * writes them back and hands them to the shell. Reading goes through tables of field setters that
 * fill a record already holding defaults, so an absent optional field keeps its default. Writing
 * sets the known fields in the stored object and leaves its other members alone. Both ways of
 * saving publish only after the store call succeeded, and publishing sends a push only when the
 * preferences differ from those last published.
 */
#include "engine/connections/ui_prefs.h"

#include <array>
#include <cstddef>
#include <utility>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "engine/settings/patch_checks.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

constexpr std::string_view prefs_key = "ui.prefs";

// These lists are indexed by the enums' numbers, so each must keep its enum's order. The names are
// also the stored text, and reading falls back on one it does not know: a panel to Connections, a
// place to Bottom, a colour to none.
constexpr std::array<std::string_view, 3> panel_names = {"Connections", "Saved", "History"};
constexpr std::array<std::string_view, 2> place_names = {"Bottom", "Right"};
constexpr std::array<std::string_view, 6> color_names = {"Blue", "Green", "Amber", "Purple", "Pink", "Slate"};

// A value or a message. An error in any field is passed up and ends the read of the whole record.
template <class T>
using Read = std::expected<T, std::string>;

std::unexpected<std::string> type_error(const json::Value& found, std::string_view expected) {
  // Built from the JSON reader's own error type, so a mismatch found here is worded like one found
  // by the reader.
  return std::unexpected(json::ReadError{json::ReadFailure::InvalidType, json::describe_found(found), std::string(expected)}.message());
}

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

std::unexpected<std::string> too_long(std::size_t length) {
  return fail("invalid length " + std::to_string(length) + ", expected fewer elements in array");
}

template <class T>
Read<T> lift(json::ReadResult<T> read) {
  if (!read) return fail(read.error().message());
  return std::move(*read);
}

Read<float> read_float_field(const json::Value& v) { return lift(json::read_f32(v)); }
Read<bool> read_bool_field(const json::Value& v) { return lift(json::read_bool(v)); }

Read<std::string> read_text(const json::Value& v) {
  auto text = json::read_string(v);
  if (!text) return fail(text.error().message());
  return std::string(*text);
}

Read<std::optional<std::string>> read_optional_text(const json::Value& v) {
  // Null means no value; any other type that is not text is an error.
  if (v.is_null()) return std::optional<std::string>();
  auto text = read_text(v);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// A name it does not know gives Connections, but a value that is not text is an error: "Tables"
// reads as Connections, while 5 fails the record.
Read<SidebarPanel> read_panel(const json::Value& v) {
  auto text = read_text(v);
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text == "Saved") return SidebarPanel::Saved;
  if (*text == "History") return SidebarPanel::History;
  return SidebarPanel::Connections;
}

Read<PanelPlace> read_place(const json::Value& v) {
  auto text = read_text(v);
  if (!text) return std::unexpected(std::move(text.error()));
  return *text == "Right" ? PanelPlace::Right : PanelPlace::Bottom;
}

Read<std::set<std::string>> read_text_set(const json::Value& v) {
  const json::Array* items = v.if_array();
  if (!items) return type_error(v, "a sequence");
  std::set<std::string> out;
  // Entries out of order or repeated still give a correct set: the hint affects only the time an
  // insertion takes.
  for (const json::Value& item : *items) {
    auto text = read_text(item);
    if (!text) return std::unexpected(std::move(text.error()));
    // Stored in order: each goes in at the end without a search.
    out.emplace_hint(out.end(), std::move(*text));
  }
  return out;
}

Read<std::optional<SidebarColor>> read_color(const json::Value& v) {
  auto text = read_optional_text(v);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<SidebarColor>();
  // A name that is not in the list reads as no colour, not as an error.
  return sidebar_color_from_name(**text);
}

// A record's fields read through one table of setters, so the object form
// and the array form follow the same rules.
template <class Record>
struct Field {
  std::string_view key;
  // A plain function pointer, so the setters in the tables must be lambdas without captures.
  std::expected<void, std::string> (*read)(Record&, const json::Value&);
};

// Fills `record`, which arrives holding the defaults, from an object by key or from an array by
// position. `required` counts from the start of the table, so required fields must come first in
// it.
template <class Record, std::size_t N>
Read<Record> read_record(const json::Value& v, std::string_view record_name, const std::array<Field<Record>, N>& fields,
                         Record record, std::size_t required) {
  if (const json::Array* items = v.if_array()) {
    if (items->size() > N) return too_long(items->size());
    if (items->size() < required) {
      return fail("invalid length " + std::to_string(items->size()) + ", expected " + std::string(record_name) +
                  " with " + std::to_string(N) + " elements");
    }
    // An array may stop early. For the preferences, with 14 fields and none required, [240] sets
    // the sidebar width and leaves the other 13 at their defaults, while 15 elements are refused
    // above.
    for (std::size_t i = 0; i < items->size(); ++i) {
      auto done = fields[i].read(record, (*items)[i]);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    return record;
  }
  const json::Object* object = v.if_object();
  if (!object) return type_error(v, record_name);
  std::array<bool, N> seen{};
  for (const json::Member& member : *object) {
    // A key that matches no field is passed over, so a record with extra members still reads.
    for (std::size_t i = 0; i < N; ++i) {
      if (member.key() != fields[i].key) continue;
      if (member.repeated()) return fail("duplicate field `" + std::string(member.key()) + "`");
      seen[i] = true;
      auto done = fields[i].read(record, member.value);
      if (!done) return std::unexpected(std::move(done.error()));
      break;
    }
  }
  // Only the object form gets here; for an array the length check above did this work.
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) return fail("missing field `" + std::string(fields[i].key) + "`");
  }
  return record;
}

// On a failed read the target keeps its value and the message is handed on.
template <class Record, class T>
std::expected<void, std::string> assign(T& target, Read<T> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// The order of a table is also the order of the array form, here and in the two tables below, so a
// field put in the middle would shift the meaning of stored arrays.
const std::array<Field<GroupMeta>, 3> group_fields = {{
    {"name", [](GroupMeta& r, const json::Value& v) { return assign<GroupMeta>(r.name, read_optional_text(v)); }},
    {"color", [](GroupMeta& r, const json::Value& v) { return assign<GroupMeta>(r.color, read_color(v)); }},
    {"favorite", [](GroupMeta& r, const json::Value& v) { return assign<GroupMeta>(r.favorite, read_bool_field(v)); }},
}};

const std::array<Field<RecentTable>, 3> recent_fields = {{
    {"connection_id",
     [](RecentTable& r, const json::Value& v) { return assign<RecentTable>(r.connection_id, read_text(v)); }},
    {"schema", [](RecentTable& r, const json::Value& v) { return assign<RecentTable>(r.schema, read_text(v)); }},
    {"name", [](RecentTable& r, const json::Value& v) { return assign<RecentTable>(r.name, read_text(v)); }},
}};

Read<std::map<std::string, GroupMeta>> read_groups(const json::Value& v) {
  const json::Object* object = v.if_object();
  if (!object) return type_error(v, "a map");
  std::map<std::string, GroupMeta> out;
  for (const json::Member& member : *object) {
    // No field is required, so an empty object is a valid group with default settings.
    auto group = read_record<GroupMeta>(member.value, "struct GroupMeta", group_fields, GroupMeta{}, 0);
    if (!group) return std::unexpected(std::move(group.error()));
    // If a key comes up twice, the later group replaces the earlier one.
    out.insert_or_assign(std::string(member.key()), std::move(*group));
  }
  return out;
}

Read<std::vector<RecentTable>> read_recent(const json::Value& v) {
  const json::Array* items = v.if_array();
  if (!items) return type_error(v, "a sequence");
  std::vector<RecentTable> out;
  out.reserve(items->size());
  for (const json::Value& item : *items) {
    // All three fields are required, so one incomplete entry fails the list and with it the read
    // of the preferences.
    auto table = read_record<RecentTable>(item, "struct RecentTable", recent_fields, RecentTable{}, 3);
    if (!table) return std::unexpected(std::move(table.error()));
    out.push_back(std::move(*table));
  }
  return out;
}

// A new preference needs an entry here, a larger array size, and a member in UiPrefs::to_json;
// without the last it would be read but not saved.
const std::array<Field<UiPrefs>, 14> prefs_fields = {{
    {"sidebar_width", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.sidebar_width, read_float_field(v)); }},
    {"query_editor_h", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.query_editor_h, read_float_field(v)); }},
    {"sidebar_open", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.sidebar_open, read_bool_field(v)); }},
    {"sidebar_panel", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.sidebar_panel, read_panel(v)); }},
    {"panel_place", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.panel_place, read_place(v)); }},
    {"panel_bottom_h", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.panel_bottom_h, read_float_field(v)); }},
    {"panel_right_w", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.panel_right_w, read_float_field(v)); }},
    {"panel_collapsed", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.panel_collapsed, read_bool_field(v)); }},
    {"folded_groups", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.folded_groups, read_text_set(v)); }},
    {"expanded_envs", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.expanded_envs, read_text_set(v)); }},
    {"history_keep_sql", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.history_keep_sql, read_bool_field(v)); }},
    {"groups", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.groups, read_groups(v)); }},
    {"recent_tables", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.recent_tables, read_recent(v)); }},
    {"welcome_seen", [](UiPrefs& r, const json::Value& v) { return assign<UiPrefs>(r.welcome_seen, read_bool_field(v)); }},
}};

json::Value text_array(const std::set<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  // A set is walked in sorted order, which is the order that makes the hint in read_text_set pay
  // off.
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

}  // namespace

std::string_view sidebar_panel_name(SidebarPanel panel) { return panel_names[static_cast<std::size_t>(panel)]; }
std::string_view panel_place_name(PanelPlace place) { return place_names[static_cast<std::size_t>(place)]; }
std::string_view sidebar_color_name(SidebarColor color) { return color_names[static_cast<std::size_t>(color)]; }

// The match is exact: "Green" gives the colour numbered 1, "green" gives none.
std::optional<SidebarColor> sidebar_color_from_name(std::string_view name) {
  for (std::size_t i = 0; i < color_names.size(); ++i) {
    if (color_names[i] == name) return static_cast<SidebarColor>(i);
  }
  return std::nullopt;
}

json::Object UiPrefs::to_json() const {
  json::Object groups_object;
  for (const auto& [key, group] : groups) {
    // An unset name or colour is written as null and not left out. The merge with the stored group
    // replaces only the members it is given, so leaving one out would bring the earlier value
    // back.
    groups_object.set(key, json::Object{
                               {"name", group.name ? json::Value(*group.name) : json::Value()},
                               {"color", group.color ? json::Value(sidebar_color_name(*group.color)) : json::Value()},
                               {"favorite", group.favorite},
                           });
  }
  json::Array recent;
  recent.reserve(recent_tables.size());
  for (const RecentTable& table : recent_tables) {
    recent.push_back(json::Object{{"connection_id", table.connection_id}, {"schema", table.schema}, {"name", table.name}});
  }
  return json::Object{
      {"sidebar_width", sidebar_width},
      {"query_editor_h", query_editor_h},
      {"sidebar_open", sidebar_open},
      {"sidebar_panel", sidebar_panel_name(sidebar_panel)},
      {"panel_place", panel_place_name(panel_place)},
      {"panel_bottom_h", panel_bottom_h},
      {"panel_right_w", panel_right_w},
      {"panel_collapsed", panel_collapsed},
      {"folded_groups", text_array(folded_groups)},
      {"expanded_envs", text_array(expanded_envs)},
      {"history_keep_sql", history_keep_sql},
      {"groups", std::move(groups_object)},
      {"recent_tables", std::move(recent)},
      {"welcome_seen", welcome_seen},
  };
}

void show_new_connection(UiPrefs& prefs, const std::string& group_key, const std::string& connection_id) {
  prefs.folded_groups.erase(group_key);
  // At the bound the new id is left out and no older one is dropped to make room; the group is
  // unfolded either way.
  if (prefs.expanded_envs.size() < max_string_set_entries) prefs.expanded_envs.insert(connection_id);
}

std::expected<UiPrefs, std::string> ui_prefs_from_json(const json::Value& value) {
  // A stored object without "welcome_seen" was written before the welcome
  // existed, so its owner has seen the app already.
  UiPrefs start;
  // Set before the fields are read, so a stored "welcome_seen" of false still wins.
  start.welcome_seen = true;
  return read_record<UiPrefs>(value, "struct UiPrefs", prefs_fields, std::move(start), 0);
}

std::expected<UiPrefs, std::string> ui_prefs_from_text(std::string_view text) {
  auto parsed = json::parse_located(text);
  if (!parsed) return fail(parsed.error().message());
  return ui_prefs_from_json(*parsed);
}

// Tells three cases apart: an error when the store or the text cannot be read, an empty optional
// when nothing is stored, and the preferences.
StoreResult<std::optional<UiPrefs>> read_ui_prefs(Store& store) {
  StoreResult<std::optional<std::string>> text;
  {
    // The lock is held for the read alone; the text is parsed after its release.
    StoreLock held = store.lock();
    text = ui_state_get_text(held, prefs_key);
  }
  if (!text) return store_fail(std::move(text.error()));
  if (!*text) return std::optional<UiPrefs>();
  auto prefs = ui_prefs_from_text(**text);
  if (!prefs) return store_fail(StoreError::json(std::move(prefs.error())));
  return std::optional<UiPrefs>(std::move(*prefs));
}

// Nothing stored and an unreadable record both give the plain defaults, and the error is dropped.
// A caller that must tell them apart uses read_ui_prefs.
UiPrefs load_ui_prefs(Store& store) {
  auto read = read_ui_prefs(store);
  if (read && *read) return std::move(**read);
  return UiPrefs{};
}

// Takes the member out of the object, so the object no longer holds it afterwards.
std::optional<json::Value> ui_prefs_groups_from_json(json::Object& object) { return object.swap_remove("groups"); }

// The new groups decide which groups exist; the old ones only add members the new do not name. Old
// {a: {name: X, extra: 1}, b: {}} merged with new {a: {name: Y}} gives {a: {name: Y, extra: 1}}: b
// is gone, and a keeps `extra`.
json::Value merge_ui_prefs_json(std::optional<json::Value> old_groups, json::Value new_groups) {
  if (!old_groups || !old_groups->is_object() || !new_groups.is_object()) return new_groups;
  json::Object& old_object = old_groups->as_object();
  json::Object merged;
  merged.reserve(new_groups.as_object().size());
  for (json::Member& member : new_groups.as_object()) {
    // Taking entries out may disturb the old object's order, which does not matter, as the result
    // follows the order of the new groups.
    std::optional<json::Value> old_entry = old_object.swap_remove(member.key());
    if (old_entry && old_entry->is_object() && member.value.is_object()) {
      for (json::Member& field : member.value.as_object()) old_entry->as_object().set(field.key(), std::move(field.value));
      merged.set(member.key(), std::move(*old_entry));
    } else {
      merged.set(member.key(), std::move(member.value));
    }
  }
  return merged;
}

namespace {

// The record written into the stored object: members of other versions stay.
json::Value stored_with(std::optional<json::Value> document, const UiPrefs& prefs) {
  // With nothing stored, or something that is not an object, the record starts from an empty
  // object.
  json::Object stored;
  if (document && document->is_object()) stored = std::move(document->as_object());
  json::Object encoded = prefs.to_json();
  for (json::Member& member : encoded) {
    if (member.key() == "groups") {
      // Groups are the one member merged entry by entry; the others are replaced whole.
      auto old_groups = ui_prefs_groups_from_json(stored);
      stored.set("groups", merge_ui_prefs_json(std::move(old_groups), std::move(member.value)));
    } else {
      stored.set(member.key(), std::move(member.value));
    }
  }
  return json::Value(std::move(stored));
}

}  // namespace

// Writes each known field from `prefs`, whatever values the store holds by then. To change one
// field and keep the rest as stored, use update_ui_prefs, which starts from the stored record.
std::expected<void, std::string> save_ui_prefs(Store& store, ShellState& shell, const UiPrefs& prefs) {
  auto written = ui_state_update_json(
      store, prefs_key, [&prefs](std::optional<json::Value> stored) -> std::expected<std::optional<json::Value>, std::string> {
        return std::optional<json::Value>(stored_with(std::move(stored), prefs));
      });
  if (!written) return std::unexpected(std::move(written.error()));
  publish_ui_prefs(shell, prefs);
  return {};
}

std::expected<void, std::string> update_ui_prefs(Store& store, ShellState& shell,
                                                 const std::function<void(UiPrefs&)>& change) {
  // Declared outside the callback, so that the changed preferences are still at hand for
  // publishing after the store call.
  UiPrefs prefs;
  auto written = ui_state_update_json(
      store, prefs_key, [&](std::optional<json::Value> stored) -> std::expected<std::optional<json::Value>, std::string> {
        auto read = stored ? ui_prefs_from_json(*stored) : std::expected<UiPrefs, std::string>(UiPrefs{});
        const bool readable = stored && read;
        // With nothing stored, or with a record that cannot be read, the change starts from the
        // plain defaults.
        prefs = read ? std::move(*read) : UiPrefs{};
        // A readable record the change leaves as it was is not written again
        // (a new connection past the expanded list's bound changes nothing).
        std::optional<UiPrefs> before;
        // Stays empty for an absent or unreadable record, so such a record is written even if the
        // change does nothing.
        if (readable) before = prefs;
        change(prefs);
        // An empty optional tells the store helper that there is nothing to write. The preferences
        // are still published below, so the shell takes up what the store holds.
        if (before && *before == prefs) return std::optional<json::Value>();
        return std::optional<json::Value>(stored_with(std::move(stored), prefs));
      });
  if (!written) return std::unexpected(std::move(written.error()));
  publish_ui_prefs(shell, std::move(prefs));
  return {};
}

// Takes its own copy because it may alter it: while `reveal_connections` is set, the shell is
// shown an open sidebar on the Connections panel, and the stored record is not changed by that.
void publish_ui_prefs(ShellState& shell, UiPrefs prefs) {
  std::lock_guard guard(shell.mutex);
  if (shell.reveal_connections) {
    prefs.sidebar_panel = SidebarPanel::Connections;
    prefs.sidebar_open = true;
  }
  // Compared after that adjustment, so what counts is what the shell would be shown. Equal
  // preferences use no revision number and send nothing.
  if (prefs == shell.published_prefs) return;
  shell.published_prefs = prefs;
  // fetch_add returns the value before the addition, so the push carries the new number: a counter
  // at 7 becomes 8 and the push says 8. The mutex is still held here, so pushes from this function
  // go out in the order of their numbers.
  const std::uint64_t rev = shell.prefs_rev.fetch_add(1) + 1;
  shell.push.send(EnginePush{PrefsPush{rev, std::move(prefs)}});
}

}  // namespace vesk::engine
