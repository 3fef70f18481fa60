#include "server/params/file_format.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the format's codes (tests check each).
const TypeOps& TypeOf<FileFormatDto>::ops() {
  static const WordType type({"csv", "json", "sql"}, &set_word<FileFormatDto>);
  return type.ops;
}

}  // namespace vesk::server::params
