#pragma once
// The params of "patchPanelPrefs": where the panel beside the grid sits,
// its size at each place and whether it is collapsed. Every key may be
// absent or null (left unchanged), and the array form may stop early. The
// sizes are read as sent; this method clamps them, unlike "patchPrefs",
// which refuses sizes out of its own bounds.

#include <optional>

#include "server/params/panel_place.h"
#include "server/params/params_type.h"

namespace vesk::server::params {

struct PanelPatchDto {
  std::optional<PanelPlace> panel_place;
  std::optional<float> panel_bottom_h;
  std::optional<float> panel_right_w;
  std::optional<bool> panel_collapsed;

  friend bool operator==(const PanelPatchDto&, const PanelPatchDto&) = default;
};

VESK_PARAMS_TYPE(PanelPatchDto);

}  // namespace vesk::server::params
