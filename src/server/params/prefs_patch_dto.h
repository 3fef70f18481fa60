#pragma once
// The params of "patchPrefs": the window and sidebar preferences a patch
// changes. Absent and null both leave a preference unchanged; a present
// list replaces the whole list. Sizes are read as any number (a huge one
// becomes infinite); their bounds are checked when the patch is applied.

#include <optional>
#include <vector>

#include "server/params/panel_place.h"
#include "server/params/params_type.h"
#include "server/params/sidebar_panel.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct PrefsPatchDto {
  std::optional<float> sidebar_width;
  std::optional<float> query_editor_h;
  std::optional<bool> sidebar_open;
  std::optional<SidebarPanel> sidebar_panel;
  std::optional<PanelPlace> panel_place;
  std::optional<float> panel_bottom_h;
  std::optional<float> panel_right_w;
  std::optional<bool> panel_collapsed;
  std::optional<std::vector<Text>> folded_groups;
  std::optional<std::vector<Text>> expanded_envs;
  std::optional<bool> history_keep_sql;
  std::optional<bool> welcome_seen;

  friend bool operator==(const PrefsPatchDto&, const PrefsPatchDto&) = default;
};

VESK_PARAMS_TYPE(PrefsPatchDto);

}  // namespace vesk::server::params
