/*
 * Reads a table tab's view from its word.
 */
#include "server/params/table_mode.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TableMode>::ops() {
  // Words and enumerators share one order: "design", at place 2, gives TableMode::Design.
  static const WordType type({"data", "structure", "design", "relationships", "transfer"}, &set_word<TableMode>);
  return type.ops;
}

}  // namespace vesk::server::params
