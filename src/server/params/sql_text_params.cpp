/*
 * Describes the strict params of the calls that work on SQL text: reading and writing a file,
 * completing, formatting and updating a tab's query. These are flat records that only fill their
 * params struct; no file or connection is touched here.
 */
#include "server/params/sql_text_params.h"

#include "server/params/engine_kind_word.h"
#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ReadSqlFileParams>::ops() {
  static const RecordType type("ReadSqlFileParams", UnknownKeys::Reject,
                               {required_field<&ReadSqlFileParams::path>("path")});
  return type.ops;
}

const TypeOps& TypeOf<WriteSqlFileParams>::ops() {
  using R = WriteSqlFileParams;
  // `overwrite` is the one key that may be missing; the member then keeps its default.
  static const RecordType type("WriteSqlFileParams", UnknownKeys::Reject,
                               {required_field<&R::path>("path"), required_field<&R::text>("text"),
                                defaulted_field<&R::overwrite>("overwrite")});
  return type.ops;
}

const TypeOps& TypeOf<CompleteParams>::ops() {
  using R = CompleteParams;
  // `offset` is not compared with the length of `sql` at this step.
  static const RecordType type("CompleteParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::sql>("sql"),
                                required_field<&R::offset>("offset")});
  return type.ops;
}

const TypeOps& TypeOf<FormatSqlParams>::ops() {
  using R = FormatSqlParams;
  static const RecordType type("FormatSqlParams", UnknownKeys::Reject,
                               {required_field<&R::sql>("sql"), required_field<&R::engine>("engine")});
  return type.ops;
}

const TypeOps& TypeOf<UpdateQueryParams>::ops() {
  using R = UpdateQueryParams;
  // As an array, the tab comes first and the SQL second.
  static const RecordType type("UpdateQueryParams", UnknownKeys::Reject,
                               {required_field<&R::tab>("tab"), required_field<&R::sql>("sql")});
  return type.ops;
}

}  // namespace vesk::server::params
