/*
 * Describes how the tab actions' params are read, as records that skip keys they do not know, so a
 * request with extra keys still reads.
 */
#include "server/params/tab_action_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TabIdParams>::ops() {
  static const RecordType type("TabIdParams", UnknownKeys::Ignore, {required_field<&TabIdParams::id>("id")});
  return type.ops;
}

const TypeOps& TypeOf<CloseTabsParams>::ops() {
  // No field is required: {} reads as three nones, and a request with both `scope` and `ids` reads
  // too.
  static const RecordType type("CloseTabsParams", UnknownKeys::Ignore,
                               {defaulted_field<&CloseTabsParams::scope>("scope"),
                                defaulted_field<&CloseTabsParams::ids>("ids"),
                                defaulted_field<&CloseTabsParams::force>("force")});
  return type.ops;
}

const TypeOps& TypeOf<MoveTabsParams>::ops() {
  // A request without "slot" fails instead of moving the tabs to slot 0, the member's initial
  // value.
  static const RecordType type("MoveTabsParams", UnknownKeys::Ignore,
                               {required_field<&MoveTabsParams::ids>("ids"),
                                required_field<&MoveTabsParams::slot>("slot")});
  return type.ops;
}

const TypeOps& TypeOf<SetTableModeParams>::ops() {
  // `mode` is sent as one of TableMode's words, such as "design".
  static const RecordType type("SetTableModeParams", UnknownKeys::Ignore,
                               {required_field<&SetTableModeParams::id>("id"),
                                required_field<&SetTableModeParams::mode>("mode")});
  return type.ops;
}

}  // namespace vesk::server::params
