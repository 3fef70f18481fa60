#include "server/params/object_kind_word.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the kind's codes (tests check each).
const TypeOps& TypeOf<core::ObjectKind>::ops() {
  static const WordType type({"view", "materializedView", "trigger", "function", "procedure", "sequence"},
                             &set_word<core::ObjectKind>);
  return type.ops;
}

}  // namespace vesk::server::params
