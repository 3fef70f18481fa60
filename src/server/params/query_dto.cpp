/*
 * Declares how a query, its orderings and the params that carry them are read from JSON. The types
 * nest through their fields, so reading a QueryDto reaches the SortDto and SortDir tables in turn,
 * each built once on first use.
 */
#include "server/params/query_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SortDir>::ops() {
  // read_word passes set_word the position in this list, 0 for "Asc" and 1 for "Desc", so the
  // words must keep the order of the enumerators.
  static const WordType type({"Asc", "Desc"}, &set_word<SortDir>);
  return type.ops;
}

const TypeOps& TypeOf<SortDto>::ops() {
  static const RecordType type("SortDto", UnknownKeys::Ignore,
                               {required_field<&SortDto::column>("column"), required_field<&SortDto::dir>("dir")});
  return type.ops;
}

const TypeOps& TypeOf<QueryDto>::ops() {
  static const RecordType type("QueryDto", UnknownKeys::Ignore,
                               {defaulted_field<&QueryDto::sort>("sort"),
                                defaulted_field<&QueryDto::then_by>("thenBy"),
                                defaulted_field<&QueryDto::filters>("filters"),
                                defaulted_field<&QueryDto::any_of>("anyOf")});
  return type.ops;
}

const TypeOps& TypeOf<ClearRelatedFilterParams>::ops() {
  static const RecordType type("ClearRelatedFilterParams", UnknownKeys::Reject,
                               {required_field<&ClearRelatedFilterParams::tab>("tab"),
                                defaulted_field<&ClearRelatedFilterParams::query>("query")});
  return type.ops;
}

}  // namespace vesk::server::params
