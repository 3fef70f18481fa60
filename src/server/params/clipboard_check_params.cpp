/*
 * Describes two read-only checks, of which only the clipboard one carries a table reference,
 * flattened beside its text.
 */
#include "server/params/clipboard_check_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ClassifyClipParams>::ops() {
  static const RecordType type("ClassifyClipParams", UnknownKeys::Ignore,
                               {required_field<&ClassifyClipParams::text>("text"),
                                flattened_group<&ClassifyClipParams::table>()});
  return type.ops;
}

// The list itself is required, but its elements may be null: ["3", null] gives two cells, the
// second empty.
const TypeOps& TypeOf<AggregateParams>::ops() {
  static const RecordType type("AggregateParams", UnknownKeys::Ignore,
                               {required_field<&AggregateParams::cells>("cells")});
  return type.ops;
}

}  // namespace vesk::server::params
