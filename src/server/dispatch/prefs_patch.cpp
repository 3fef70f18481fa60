/*
 * Checks a preferences patch and rewrites it as a JSON object under the stored keys. The two steps
 * are independent and the conversion repeats no check, so a caller has to run the check first and
 * stop on a message. Both treat a field that was not given as nothing to do.
 */
#include "server/dispatch/prefs_patch.h"

#include <string_view>
#include <vector>

#include "engine/connections/ui_prefs.h"
#include "engine/settings/patch_checks.h"

namespace vesk::server {

namespace {

namespace json = base::json;

// Keeps "not given" (nullopt) apart from "given but empty". The views point into the patch's own
// texts and are valid only while it lives.
std::optional<std::vector<std::string_view>> views(const std::optional<std::vector<params::Text>>& list) {
  if (!list) return std::nullopt;
  return std::vector<std::string_view>(list->begin(), list->end());
}

json::Value text_array(const std::vector<params::Text>& list) {
  json::Array array;
  array.reserve(list.size());
  for (const params::Text& text : list) array.push_back(json::Value(text.view()));
  return array;
}

}  // namespace

std::optional<std::string> check_prefs_patch(const params::PrefsPatchDto& patch) {
  // Refers to the patch's optional instead of copying it; the table does not outlive the call.
  // Names are spelled as in the request, unlike the stored keys further down.
  struct Bound {
    std::string_view name;
    const std::optional<float>& value;
    float low, high;
  };
  const Bound bounds[] = {
      {"sidebarWidth", patch.sidebar_width, 120, 800},
      {"queryEditorH", patch.query_editor_h, 80, 2000},
      {"panelBottomH", patch.panel_bottom_h, 80, 2000},
      {"panelRightW", patch.panel_right_w, 80, 2000},
  };
  // The first failure in table order is returned, so one message comes back even when several
  // sizes are wrong. A sidebarWidth of 100 is checked against 120 to 800.
  for (const Bound& bound : bounds) {
    if (!bound.value) continue;
    if (auto failure = engine::check_float_range(bound.name, *bound.value, bound.low, bound.high)) return failure;
  }
  if (auto failure = engine::check_string_set_patch("foldedGroups", views(patch.folded_groups))) return failure;
  return engine::check_string_set_patch("expandedEnvs", views(patch.expanded_envs));
}

// Each test asks whether the field was given, not what it holds: a sidebar_open of false is still
// written, and an empty foldedGroups becomes an empty array.
json::Object prefs_patch_to_json(const params::PrefsPatchDto& patch) {
  json::Object object;
  if (patch.sidebar_width) object.set("sidebar_width", *patch.sidebar_width);
  if (patch.query_editor_h) object.set("query_editor_h", *patch.query_editor_h);
  if (patch.sidebar_open) object.set("sidebar_open", *patch.sidebar_open);
  if (patch.sidebar_panel) object.set("sidebar_panel", engine::sidebar_panel_name(*patch.sidebar_panel));
  if (patch.panel_place) object.set("panel_place", engine::panel_place_name(*patch.panel_place));
  if (patch.panel_bottom_h) object.set("panel_bottom_h", *patch.panel_bottom_h);
  if (patch.panel_right_w) object.set("panel_right_w", *patch.panel_right_w);
  if (patch.panel_collapsed) object.set("panel_collapsed", *patch.panel_collapsed);
  if (patch.folded_groups) object.set("folded_groups", text_array(*patch.folded_groups));
  if (patch.expanded_envs) object.set("expanded_envs", text_array(*patch.expanded_envs));
  if (patch.history_keep_sql) object.set("history_keep_sql", *patch.history_keep_sql);
  if (patch.welcome_seen) object.set("welcome_seen", *patch.welcome_seen);
  return object;
}

}  // namespace vesk::server
