/*
 * Reads a row range from the keys `from` and `to`, or from an array in that order; a `from` above
 * `to` passes through unchanged.
 */
#include "server/params/result_row_range_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ResultRowRangeDto>::ops() {
  static const RecordType type("ResultRowRangeDto", UnknownKeys::Reject,
                               {required_field<&ResultRowRangeDto::from>("from"),
                                required_field<&ResultRowRangeDto::to>("to")});
  return type.ops;
}

}  // namespace vesk::server::params
