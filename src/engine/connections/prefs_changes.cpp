/*
 * Changes the stored preferences object and, on two of the three writing paths, the copy the shell
 * publishes. A JSON patch is checked word by word, merged into the stored object inside one store
 * update, and read back as a record before the object is handed over for writing.
 * apply_prefs_patch then publishes that record, while set_panel_layout builds its own small patch
 * and returns the four panel values. Recent tables take another way, editing the record through
 * update_ui_prefs.
 */
#include "engine/connections/prefs_changes.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/text/debug_quoted.h"
#include "engine/layout/view_layout_lock.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/json_merge_patch.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

constexpr std::string_view prefs_key = "ui.prefs";
constexpr std::size_t recent_tables_limit = 12;

// A word member of the patch: absent passes, anything but one of `words` is
// refused with the key's message.
std::optional<std::string> check_word(const json::Object& patch, std::string_view key,
                                      std::initializer_list<std::string_view> words, std::string_view expected) {
  // An absent key and a known word both give no failure; a null value is refused as not being a
  // string.
  const json::Value* value = patch.find(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) return std::string(key) + " must be a string";
  if (std::ranges::find(words, value->as_string()) != words.end()) return std::nullopt;
  return std::string(key) + ": unknown value " + base::debug_quoted(value->as_string()) + ", expected " +
         std::string(expected);
}

// Looks at the `color` member of each group in the patch and stops at the first bad one. A
// `groups` that is no object, or a group that is none, passes here and is left to the merge and
// the read after it.
std::optional<std::string> check_group_colors(const json::Object& patch) {
  const json::Value* groups = patch.find("groups");
  if (!groups || !groups->is_object()) return std::nullopt;
  for (const json::Member& group : groups->as_object()) {
    const json::Object* entry = group.value.if_object();
    const json::Value* color = entry ? entry->find("color") : nullptr;
    // Null passes because a merge patch uses it to remove a member.
    if (!color || color->is_null()) continue;
    const std::string path = "groups." + std::string(group.key()) + ".color";
    if (!color->is_string()) return path + " must be a string";
    if (!sidebar_color_from_name(color->as_string())) {
      return path + ": unknown value " + base::debug_quoted(color->as_string()) +
             ", expected one of Blue, Green, Amber, Purple, Pink, Slate";
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_patch(const json::Value& patch) {
  const json::Object* object = patch.if_object();
  if (!object) return std::nullopt;  // the merge refuses it
  if (auto failure = check_word(*object, "panel_place", {"Bottom", "Right"}, "Bottom or Right")) return failure;
  if (auto failure = check_word(*object, "sidebar_panel", {"Connections", "Saved", "History"},
                                "Connections, Saved or History")) {
    return failure;
  }
  return check_group_colors(*object);
}

// A size the panel accepts, clamped, or the refusal that names its key.
core::Result<float> panel_size(std::string_view key, float value, float low, float high) {
  // NaN and both infinities fail the first test, zero and negative sizes the second. This has to
  // come before the clamp, which would turn -5 into the lower bound.
  if (!std::isfinite(value) || !(value > 0)) {
    return core::fail(core::VeskError::other(std::string(key) + " must be a positive number"));
  }
  return std::clamp(value, low, high);
}

}  // namespace

std::expected<UiPrefs, std::string> patch_ui_prefs(Store& store, const json::Value& patch) {
  if (auto failure = check_patch(patch)) return std::unexpected(std::move(*failure));
  // check_patch lets a value that is no object through, so it is refused here, before the store is
  // asked for anything.
  if (!patch.is_object()) return std::unexpected(std::string("A patch is a JSON object"));
  UiPrefs prefs;
  auto written = ui_state_update_json(
      store, prefs_key,
      [&](std::optional<json::Value> stored) -> std::expected<std::optional<json::Value>, std::string> {
        // With no stored row, or one that holds something other than an object, the patch is
        // merged into an empty object.
        if (!stored || !stored->is_object()) stored = json::Value(json::Object{});
        json::Value merged = merge_json_patch(std::move(*stored), patch);
        // Reading the merged object before returning it means a patch that yields an unreadable
        // record ends in an error, not in an object to write.
        auto read = ui_prefs_from_json(merged);
        if (!read) return std::unexpected(std::move(read.error()));
        // The record leaves through the captured variable, because the callback's return value is
        // the JSON object with its unknown members.
        prefs = std::move(*read);
        return std::optional<json::Value>(std::move(merged));
      });
  if (!written) return std::unexpected(std::move(written.error()));
  return prefs;
}

PublishedPrefs cached_ui_prefs(const EngineContext& engine) {
  ShellState& shell = *engine->shell;
  std::lock_guard guard(shell.mutex);
  return PublishedPrefs{shell.prefs_rev.load(), shell.published_prefs};
}

core::Result<PublishedPrefs> apply_prefs_patch(const EngineContext& engine, const json::Value& patch) {
  // Held until the function returns, so the write, the publishing and the read of the published
  // copy happen under one lock.
  auto saved_state = engine->sessions->lock_saved_state();
  auto prefs = patch_ui_prefs(*engine->store, patch);
  if (!prefs) return core::fail(core::VeskError::other(std::move(prefs.error())));
  // Naming the key is enough, whatever its value. This runs after the patch succeeded, so a
  // refused patch leaves the reveal as it was.
  if (const json::Object* object = patch.if_object();
      object && (object->contains("sidebar_panel") || object->contains("sidebar_open"))) {
    std::lock_guard guard(engine->shell->mutex);
    engine->shell->reveal_connections = false;
  }
  // Comes before cached_ui_prefs, which reads the revision and the record the caller gets.
  publish_ui_prefs(*engine->shell, *prefs);
  return cached_ui_prefs(engine);
}

core::Result<PanelLayout> set_panel_layout(const EngineContext& engine, const PanelPatch& patch) {
  json::Object object;
  // Just the members that are set enter the patch, so the merge leaves the other stored panel
  // values alone.
  if (patch.panel_place) object.set("panel_place", panel_place_name(*patch.panel_place));
  if (patch.panel_bottom_h) {
    auto size = panel_size("panel_bottom_h", *patch.panel_bottom_h, 80, 2000);
    if (!size) return std::unexpected(std::move(size.error()));
    // The clamped size is stored: a height of 50 becomes 80, and 2500 becomes 2000.
    object.set("panel_bottom_h", *size);
  }
  if (patch.panel_right_w) {
    auto size = panel_size("panel_right_w", *patch.panel_right_w, 120, 2000);
    if (!size) return std::unexpected(std::move(size.error()));
    object.set("panel_right_w", *size);
  }
  if (patch.panel_collapsed) object.set("panel_collapsed", *patch.panel_collapsed);

  std::expected<UiPrefs, std::string> prefs;
  {
    std::lock_guard layout(view_layout_lock());
    prefs = patch_ui_prefs(*engine->store, json::Value(std::move(object)));
  }
  if (!prefs) return core::fail(core::VeskError::other(std::move(prefs.error())));
  return PanelLayout{prefs->panel_place, prefs->panel_bottom_h, prefs->panel_right_w, prefs->panel_collapsed};
}

void remember_recent_table(const EngineContext& engine, std::string_view connection_id, std::string_view schema,
                           std::string_view table) {
  auto saved_state = engine->sessions->lock_saved_state();
  RecentTable entry{std::string(connection_id), std::string(schema), std::string(table)};
  (void)update_ui_prefs(*engine->store, *engine->shell, [&entry](UiPrefs& prefs) {
    auto& recent = prefs.recent_tables;
    // A table that is already first leaves the list as it is, which is the case when the same
    // table is opened again.
    if (!recent.empty() && recent.front() == entry) return;
    // Erasing first keeps each table in the list once. It must also precede the insert, which
    // moves `entry` away and would leave nothing to compare with.
    std::erase(recent, entry);
    recent.insert(recent.begin(), std::move(entry));
    // A new table on a full list makes 13 entries and the last, least recent one goes; a table
    // already in the list leaves the length unchanged.
    if (recent.size() > recent_tables_limit) recent.resize(recent_tables_limit);
  });
}

}  // namespace vesk::engine
