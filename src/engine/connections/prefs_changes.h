#pragma once
// Changes of the sidebar preferences on the front end's behalf: checked
// patches merged into the stored "ui.prefs" object, the result panel's
// layout, and the recent tables.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "core/error/vesk_error.h"
#include "engine/connections/ui_prefs.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Checks a patch, merges it into the stored object, reads the result as a
// record and writes the object, members this version does not know
// included. The error is the text for the owner. Blocking.
std::expected<UiPrefs, std::string> patch_ui_prefs(Store& store, const base::json::Value& patch);

// The published copy and its revision, read together.
struct PublishedPrefs {
  std::uint64_t rev = 0;
  UiPrefs prefs;
};
PublishedPrefs cached_ui_prefs(const EngineContext& engine);

// `patch_ui_prefs` under the saved-state lock, then the result published. A
// patch naming the sidebar's panel or its open state ends the start-up
// reveal of the Connections panel. Blocking.
core::Result<PublishedPrefs> apply_prefs_patch(const EngineContext& engine, const base::json::Value& patch);

struct PanelPatch {
  std::optional<PanelPlace> panel_place;
  std::optional<float> panel_bottom_h;
  std::optional<float> panel_right_w;
  std::optional<bool> panel_collapsed;
};

struct PanelLayout {
  PanelPlace panel_place = PanelPlace::Bottom;
  float panel_bottom_h = 0;
  float panel_right_w = 0;
  bool panel_collapsed = false;

  friend bool operator==(const PanelLayout&, const PanelLayout&) = default;
};

// Sizes must be finite and above 0, then are clamped (80–2000 high,
// 120–2000 wide). Written under the view layout lock and not published: the
// front end reads the panel back from the stored record. Blocking.
core::Result<PanelLayout> set_panel_layout(const EngineContext& engine, const PanelPatch& patch);

// Puts the table first among the recent tables (at most 12). Failures are
// dropped: a missed recent table is not worth interrupting the owner.
// Blocking.
void remember_recent_table(const EngineContext& engine, std::string_view connection_id, std::string_view schema,
                           std::string_view table);

}  // namespace vesk::engine
