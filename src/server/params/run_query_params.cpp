#include "server/params/run_query_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<RunScope>::ops() {
  static const WordType type({"current", "all"}, &set_word<RunScope>);
  return type.ops;
}

// The array form needs the elements through `atomic`; what follows it may be
// left off the end.
const TypeOps& TypeOf<RunQueryParams>::ops() {
  using R = RunQueryParams;
  static const RecordType type(
      "RunQueryParams", UnknownKeys::Reject,
      {required_field<&R::conn>("conn"), required_field<&R::tab>("tab"), required_field<&R::sql>("sql"),
       defaulted_field<&R::selection>("selection"), defaulted_field<&R::caret>("caret"),
       required_field<&R::scope>("scope"), required_field<&R::atomic>("atomic"),
       defaulted_field<&R::approved>("approved"), defaulted_field<&R::params>("params"),
       defaulted_field<&R::timeout_secs>("timeoutSecs")});
  return type.ops;
}

}  // namespace vesk::server::params
