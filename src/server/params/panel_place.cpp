#include "server/params/panel_place.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the value's codes (tests check each).
const TypeOps& TypeOf<PanelPlace>::ops() {
  static const WordType type({"bottom", "right"}, &set_word<PanelPlace>);
  return type.ops;
}

}  // namespace vesk::server::params
