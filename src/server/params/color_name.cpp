#include "server/params/color_name.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the colour's codes (tests check each).
const TypeOps& TypeOf<ColorName>::ops() {
  static const WordType type({"blue", "green", "amber", "purple", "pink", "slate"}, &set_word<ColorName>);
  return type.ops;
}

}  // namespace vesk::server::params
