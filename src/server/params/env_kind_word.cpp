#include "server/params/env_kind_word.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the environment's codes (tests check each).
const TypeOps& TypeOf<EnvKind>::ops() {
  static const WordType type({"dev", "qa", "prod", "local"}, &set_word<EnvKind>);
  return type.ops;
}

}  // namespace vesk::server::params
