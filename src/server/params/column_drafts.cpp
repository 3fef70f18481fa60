#include "server/params/column_drafts.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ColumnInputDto>::ops() {
  using R = ColumnInputDto;
  static const RecordType type("ColumnInputDto", UnknownKeys::Reject,
                               {required_field<&R::name>("name"), required_field<&R::type_name>("typeName"),
                                required_field<&R::nullable>("nullable"),
                                defaulted_field<&R::default_value>("default"),
                                defaulted_field<&R::primary>("primary")});
  return type.ops;
}

// `original` and `default` may be left out of the object; in the array form
// only `original` may be, so an array that runs short reports the position
// of the first required field it lacks.
const TypeOps& TypeOf<ColumnDraftDto>::ops() {
  using R = ColumnDraftDto;
  static const RecordType type(
      "ColumnDraftDto", UnknownKeys::Reject,
      {defaulted_field<&R::original>("original"), required_field<&R::name>("name"),
       required_field<&R::type_name>("typeName"), required_field<&R::nullable>("nullable"),
       defaulted_field<&R::default_value>("default"), required_field<&R::primary_key>("primaryKey"),
       required_field<&R::unique>("unique"), required_field<&R::dropped>("dropped")});
  return type.ops;
}

}  // namespace vesk::server::params
