/*
 * Builds the reading table of a panel change in which no field is required, so an empty object
 * reads as a patch that changes nothing.
 */
#include "server/params/panel_patch_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<PanelPatchDto>::ops() {
  // In the array form ["right"] sets the place alone, and [null,240] the bottom height alone.
  static const RecordType type("PanelPatchDto", UnknownKeys::Ignore,
                               {defaulted_field<&PanelPatchDto::panel_place>("panelPlace"),
                                defaulted_field<&PanelPatchDto::panel_bottom_h>("panelBottomH"),
                                defaulted_field<&PanelPatchDto::panel_right_w>("panelRightW"),
                                defaulted_field<&PanelPatchDto::panel_collapsed>("panelCollapsed")});
  return type.ops;
}

}  // namespace vesk::server::params
