/*
 * Supplies the reader tables for a filter and for its operator word, which the filter's `op` field
 * is read through.
 */
#include "server/params/filter_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<FilterOp>::ops() {
  // A word's position gives its operator code. The fourteen entries are picked by index, so a word
  // added to `kFilterOpWords` must be added here too.
  static const WordType type({kFilterOpWords[0], kFilterOpWords[1], kFilterOpWords[2], kFilterOpWords[3],
                              kFilterOpWords[4], kFilterOpWords[5], kFilterOpWords[6], kFilterOpWords[7],
                              kFilterOpWords[8], kFilterOpWords[9], kFilterOpWords[10], kFilterOpWords[11],
                              kFilterOpWords[12], kFilterOpWords[13]},
                             &set_word<FilterOp>);
  return type.ops;
}

const TypeOps& TypeOf<FilterDto>::ops() {
  // Leaving out `value` still reads, as the empty text, while `column` and `op` must be sent.
  static const RecordType type("FilterDto", UnknownKeys::Ignore,
                               {required_field<&FilterDto::column>("column"),
                                required_field<&FilterDto::op>("op"),
                                defaulted_field<&FilterDto::value>("value")});
  return type.ops;
}

}  // namespace vesk::server::params
