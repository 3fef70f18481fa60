/*
 * Declares how a result's sort is read: a column number and a direction word, both required.
 */
#include "server/params/result_sort_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ResultSortDir>::ops() {
  // The words stand in the order of the enum, since set_word casts the position: "desc" is at 1,
  // which is ResultSortDir::Desc.
  static const WordType type({"asc", "desc"}, &set_word<ResultSortDir>);
  return type.ops;
}

const TypeOps& TypeOf<ResultSortDto>::ops() {
  static const RecordType type("ResultSortDto", UnknownKeys::Reject,
                               {required_field<&ResultSortDto::column>("column"),
                                required_field<&ResultSortDto::dir>("dir")});
  return type.ops;
}

}  // namespace vesk::server::params
