/*
 * Reads a table reference of which both parts must be sent.
 */
#include "server/params/table_ref_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TableRefDto>::ops() {
  // In the array form the schema comes first: ["public", "users"] is table users in schema public.
  static const RecordType type("TableRefDto", UnknownKeys::Reject,
                               {required_field<&TableRefDto::schema>("schema"),
                                required_field<&TableRefDto::name>("name")});
  return type.ops;
}

}  // namespace vesk::server::params
