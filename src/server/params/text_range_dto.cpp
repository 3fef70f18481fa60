/*
 * Reads the two ends as sent, both required; from 9 to 4 is kept in that order.
 */
#include "server/params/text_range_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TextRangeDto>::ops() {
  static const RecordType type("TextRangeDto", UnknownKeys::Reject,
                               {required_field<&TextRangeDto::from>("from"), required_field<&TextRangeDto::to>("to")});
  return type.ops;
}

}  // namespace vesk::server::params
