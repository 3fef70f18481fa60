/*
 * Maps the mode words to SpotlightMode by position: "commands" is third and gives Commands.
 */
#include "server/params/spotlight_mode.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SpotlightMode>::ops() {
  static const WordType type({"legacy", "quickOpen", "commands", "candidates"}, &set_word<SpotlightMode>);
  return type.ops;
}

}  // namespace vesk::server::params
