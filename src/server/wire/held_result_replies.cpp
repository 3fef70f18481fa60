/*
 * Declares the reply that carries held result rows together with their columns, ids, keys and
 * counts. The rows are a HeldRowsView passed whole to the sink's text_rows, so their form is
 * decided by the sink. The other members are written by the tables of their own types.
 */
#include "server/wire/held_result_replies.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

namespace {

const ReplyOps& held_rows_ops() {
  // Runs when the reply is written, not when the record is filled, so the view is read at that
  // later moment.
  static const ReplyOps ops{[](ReplySink& sink, const void* rows, const void*) {
    sink.text_rows(*static_cast<const HeldRowsView*>(rows));
  }};
  return ops;
}

}  // namespace

const ReplyOps& ReplyOf<ResultColumnNameDto>::ops() {
  using R = ResultColumnNameDto;
  static const ReplyRecordType type({reply_field<&R::name>("name"), reply_field<&R::type_name>("typeName")});
  return type.ops;
}

const ReplyOps& ReplyOf<ResultRowsResult>::ops() {
  using R = ResultRowsResult;
  // No member uses omitted_when_absent, so all ten keys appear in each reply.
  static const ReplyRecordType type({reply_field<&R::columns>("columns"),
                                     reply_field_as<&R::rows>("rows", &held_rows_ops),
                                     reply_field<&R::row_ids>("rowIds"), reply_field<&R::keys>("keys"),
                                     reply_field<&R::offset>("offset"), reply_field<&R::total>("total"),
                                     reply_field<&R::held>("held"), reply_field<&R::capped>("capped"),
                                     reply_field<&R::full_count>("fullCount"), reply_field<&R::special>("special")});
  return type.ops;
}

}  // namespace vesk::server
