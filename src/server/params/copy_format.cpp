#include "server/params/copy_format.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the format's codes (tests check each).
const TypeOps& TypeOf<CopyFormat>::ops() {
  static const WordType type({"tsv", "csv", "json", "insert", "markdown"}, &set_word<CopyFormat>);
  return type.ops;
}

}  // namespace vesk::server::params
