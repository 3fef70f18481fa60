#include "server/params/sidebar_panel.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the value's codes (tests check each).
const TypeOps& TypeOf<SidebarPanel>::ops() {
  static const WordType type({"connections", "saved", "history"}, &set_word<SidebarPanel>);
  return type.ops;
}

}  // namespace vesk::server::params
