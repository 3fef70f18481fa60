/*
 * Declares how the params of the methods on several rows, a draft or a connection are read. Three
 * of the records hold one field of their own and embed the table's keys in the same object through
 * a flattened group. These tables ignore unknown keys.
 */
#include "server/params/row_operation_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<DeleteRowsParams>::ops() {
  // `keys` is claimed by this record and what remains goes to the group: in
  // {"conn":1,"keys":[["7"]]} the key "conn" is left for TableParams to read.
  static const RecordType type("DeleteRowsParams", UnknownKeys::Ignore,
                               {required_field<&DeleteRowsParams::keys>("keys"),
                                flattened_group<&DeleteRowsParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<DuplicateRowsParams>::ops() {
  static const RecordType type("DuplicateRowsParams", UnknownKeys::Ignore,
                               {required_field<&DuplicateRowsParams::keys>("keys"),
                                flattened_group<&DuplicateRowsParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<ChangesFormatDto>::ops() {
  // Each word's position becomes the enum value, so "json" at 2 gives Json; a new word needs its
  // enumerator at the same place.
  static const WordType type({"sql", "csv", "json", "markdown"}, &set_word<ChangesFormatDto>);
  return type.ops;
}

const TypeOps& TypeOf<CopyChangesParams>::ops() {
  static const RecordType type("CopyChangesParams", UnknownKeys::Ignore,
                               {required_field<&CopyChangesParams::format>("format"),
                                flattened_group<&CopyChangesParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<ConnParams>::ops() {
  static const RecordType type("ConnParams", UnknownKeys::Ignore, {required_field<&ConnParams::conn>("conn")});
  return type.ops;
}

}  // namespace vesk::server::params
