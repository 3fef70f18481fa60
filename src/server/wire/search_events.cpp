/*
 * Lists the JSON keys of the search event payloads, one static table for each event type. The
 * tables open with the same three keys, so a receiver can match an event to its search before
 * looking at the rest. Nested values use the writer of their own type, apart from the hit, whose
 * writer is picked by hand.
 */
#include "server/wire/search_events.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

namespace {

// Fixes the column form in a function without arguments, the shape in which a field takes its
// writer.
const ReplyOps& hit_with_null_keys() { return search_hit_ops(EditColumnForm::Nulls); }

}  // namespace

const ReplyOps& ReplyOf<push::SearchStarted>::ops() {
  using R = push::SearchStarted;
  static const ReplyRecordType type({reply_field<&R::search_id>("searchId"), reply_field<&R::conn>("conn"),
                                     reply_field<&R::seq>("seq"), reply_field<&R::text>("text"),
                                     reply_field<&R::include_views>("includeViews")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::SearchTable>::ops() {
  using R = push::SearchTable;
  static const ReplyRecordType type({reply_field<&R::search_id>("searchId"), reply_field<&R::conn>("conn"),
                                     reply_field<&R::seq>("seq"), reply_field<&R::table>("table"),
                                     reply_field<&R::index>("index"), reply_field<&R::total>("total")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::SearchHit>::ops() {
  using R = push::SearchHit;
  // With plain `reply_field` the hit would use `ReplyOf<SearchHitDto>`, which leaves absent column
  // keys out instead of writing null.
  static const ReplyRecordType type({reply_field<&R::search_id>("searchId"), reply_field<&R::conn>("conn"),
                                     reply_field<&R::seq>("seq"), reply_field_as<&R::hit>("hit", &hit_with_null_keys)});
  return type.ops;
}

const ReplyOps& ReplyOf<push::SearchFailed>::ops() {
  using R = push::SearchFailed;
  // `error` is an `ErrorDto` here and has its own writer, whereas `SearchFailureDto` holds a
  // `core::VeskError` and must name one.
  static const ReplyRecordType type({reply_field<&R::search_id>("searchId"), reply_field<&R::conn>("conn"),
                                     reply_field<&R::seq>("seq"), reply_field<&R::table>("table"),
                                     reply_field<&R::words>("words"), reply_field<&R::error>("error")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::SearchEnded>::ops() {
  using R = push::SearchEnded;
  static const ReplyRecordType type({reply_field<&R::search_id>("searchId"), reply_field<&R::conn>("conn"),
                                     reply_field<&R::seq>("seq"), reply_field<&R::end>("end")});
  return type.ops;
}

}  // namespace vesk::server
