// The table view's panel, its copy settings and the structure grid's
// layout. The reads never fail: what cannot be read gives the defaults.
// The two writes hold the view layout lock inside the engine, so two
// requests at once keep both changes.

#include <utility>

#include "engine/connections/prefs_changes.h"
#include "engine/layout/structure_view.h"
#include "server/dispatch/workspace_methods.h"
#include "server/params/panel_patch_dto.h"
#include "server/params/structure_view_dto.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/grid_replies.h"
#include "server/wire/settings_replies.h"

namespace vesk::server {

namespace {

// The read and the write both answer through here, so they give the same shape although the engine
// names the fields differently in each, bottom_h against panel_bottom_h.
base::json::Value panel_reply(engine::PanelPlace place, float bottom_h, float right_w, bool collapsed) {
  return to_reply_value(PanelPrefsResult{place, bottom_h, right_w, collapsed});
}

MethodResult patch_panel_prefs(const engine::EngineContext& engine, const params::PanelPatchDto& params) {
  // Filled by position, so the order must follow the members of engine::PanelPatch.
  const engine::PanelPatch patch{params.panel_place, params.panel_bottom_h, params.panel_right_w,
                                 params.panel_collapsed};
  auto layout = engine::set_panel_layout(engine, patch);
  if (!layout) return std::unexpected(ErrorDto::from_error(layout.error()));
  // Replies with the layout the engine hands back, not with the patch that was sent.
  return panel_reply(layout->panel_place, layout->panel_bottom_h, layout->panel_right_w, layout->panel_collapsed);
}

// Sends the engine a whole view and not a patch: a list that is empty in the request is handed
// over empty.
MethodResult set_structure_view(const engine::EngineState& engine, const params::StructureViewDto& params) {
  engine::StructureView view;
  view.pinned.assign(params.pinned.begin(), params.pinned.end());
  view.hidden.assign(params.hidden.begin(), params.hidden.end());
  view.widths.reserve(params.widths.size());
  for (const params::StructureWidthDto& width : params.widths) view.widths.push_back({width.key.str(), width.width});
  auto stored = engine::save_structure_view(engine, std::move(view));
  if (!stored) return std::unexpected(ErrorDto::from_error(stored.error()));
  // The reply is what the engine returned from the save, since view itself has been moved away.
  return to_reply_value(*stored);
}

}  // namespace

// Keep this list in step with the switch in view_layout_method, or a claimed method ends in its
// not_available answer.
bool answers_view_layout_method(Method method) {
  switch (method) {
    case Method::getPanelPrefs:
    case Method::patchPanelPrefs:
    case Method::getCopySettings:
    case Method::getStructureView:
    case Method::setStructureView:
      return true;
    default:
      return false;
  }
}

// Runs to its end without suspending. The request is taken by non-const reference because params()
// is not a const method.
MethodResult view_layout_method(UiRequest& request, const ArmContext& context) {
  const engine::EngineContext& engine = context.engine;
  switch (request.method()) {
    case Method::getPanelPrefs: {
      // Read once into a local, so the four fields come from the same call.
      const engine::PanelPrefs panel = engine::get_ui_prefs(*engine);
      return panel_reply(panel.place, panel.bottom_h, panel.right_w, panel.collapsed);
    }
    case Method::patchPanelPrefs:
      return patch_panel_prefs(engine, request.params<params::PanelPatchDto>());
    case Method::getCopySettings: {
      const engine::CopySettings copy = engine::get_copy_settings(*engine);
      return to_reply_value(CopySettingsResult{copy.delimiter, copy.null_text, copy.null_display});
    }
    case Method::getStructureView:
      return to_reply_value(engine::load_structure_view(*engine));
    case Method::setStructureView:
      return set_structure_view(*engine, request.params<params::StructureViewDto>());
    default:
      // Reached by methods that answers_view_layout_method does not claim.
      return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
