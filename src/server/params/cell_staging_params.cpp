/*
 * Describes the requests that stage or drop edits in a table grid. Each record lists the keys that
 * pick the row or cell, then any new content, then the flattened table reference read from the
 * same object. Unknown keys are ignored.
 */
#include "server/params/cell_staging_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// Own keys first, the table reference last: a missing own key is reported
// before anything the table reference lacks.

const TypeOps& TypeOf<StageCellRaw>::ops() {
  // A required field over a std::optional keeps two cases apart: a request without "value" fails,
  // while an explicit null reads as an empty optional.
  static const RecordType type("Raw", UnknownKeys::Ignore,
                               {required_field<&StageCellRaw::key>("key"),
                                required_field<&StageCellRaw::column>("column"),
                                required_field<&StageCellRaw::value>("value"),
                                flattened_group<&StageCellRaw::table>()});
  return type.ops;
}

// The text is read as a plain string, so malformed JSON inside it passes here and comes to light
// only in the command.
const TypeOps& TypeOf<StageJsonParams>::ops() {
  static const RecordType type("StageJsonParams", UnknownKeys::Ignore,
                               {required_field<&StageJsonParams::key>("key"),
                                required_field<&StageJsonParams::text>("text"),
                                flattened_group<&StageJsonParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<KeyParams>::ops() {
  static const RecordType type("KeyParams", UnknownKeys::Ignore,
                               {required_field<&KeyParams::key>("key"), flattened_group<&KeyParams::table>()});
  return type.ops;
}

// The new row is addressed by its draft id, not by key values as in the records above.
const TypeOps& TypeOf<SetInsertCellParams>::ops() {
  static const RecordType type("SetInsertCellParams", UnknownKeys::Ignore,
                               {required_field<&SetInsertCellParams::id>("id"),
                                required_field<&SetInsertCellParams::column>("column"),
                                required_field<&SetInsertCellParams::cell>("cell"),
                                flattened_group<&SetInsertCellParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<InsertIdParams>::ops() {
  static const RecordType type("InsertIdParams", UnknownKeys::Ignore,
                               {required_field<&InsertIdParams::id>("id"), flattened_group<&InsertIdParams::table>()});
  return type.ops;
}

}  // namespace vesk::server::params
