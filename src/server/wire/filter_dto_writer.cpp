/*
 * Gives a filter condition its wire form, the operator as a word and the condition as a
 * three-member record, for single filters and for lists alike.
 */
#include "server/wire/filter_dto_writer.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

const ReplyOps& ReplyOf<core::FilterOp>::ops() {
  // The words of the reader, in the order of the operator's codes.
  static const ReplyWordType type({"Contains", "Is", "IsNot", "IsEmpty", "IsNotEmpty", "Starts", "Like", "Gt", "Lt",
                                   "Gte", "Lte", "KeyEquals", "IsNull", "IsNotNull"},
                                  &word_position<core::FilterOp>);
  // Compares the number of words and the last one with the reader's list at compile time. The
  // order of the words between is not compared, so a change there must be made in both lists.
  static_assert(params::kFilterOpWords.size() == 14 && params::kFilterOpWords[13] == "IsNotNull");
  return type.ops;
}

const ReplyOps& ReplyOf<FilterDto>::ops() {
  static const ReplyRecordType type({reply_field<&FilterDto::column>("column"), reply_field<&FilterDto::op>("op"),
                                     reply_field<&FilterDto::value>("value")});
  return type.ops;
}

// Goes through the FilterDto table, so a filter written alone has the same keys and order as one
// in a list.
base::json::Value write_column_value_field(std::string_view column, core::FilterOp op, std::string_view value) {
  return to_reply_value(FilterDto{params::Text(column), op, params::Text(value)});
}

}  // namespace vesk::server
