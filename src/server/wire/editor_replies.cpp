/*
 * Supplies the writing tables for the completion and SQL file replies, each a function-local
 * static built on the first call. The tables nest through `ReplyOf`: a completion result writes
 * its `items` with the item table, which in turn writes `kind` with the word table.
 */
#include "server/wire/editor_replies.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<engine::CompletionClass>::ops() {
  // Picked by the enum's numeric value without a range check, so a `CompletionClass` value that is
  // added or moved needs the same change in this list.
  static const ReplyWordType type({"table", "schema", "column", "keyword", "function", "snippet"},
                                  &word_position<engine::CompletionClass>);
  return type.ops;
}

const ReplyOps& ReplyOf<engine::CompletionItem>::ops() {
  using R = engine::CompletionItem;
  static const ReplyRecordType type({
      reply_field<&R::label>("label"),
      reply_field<&R::insert>("insert"),
      reply_field<&R::kind>("kind"),
      reply_field<&R::detail>("detail"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<CompleteResult>::ops() {
  static const ReplyRecordType type({
      reply_field<&CompleteResult::from>("from"),
      reply_field<&CompleteResult::to>("to"),
      reply_field<&CompleteResult::items>("items"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<SqlFileTextResult>::ops() {
  static const ReplyRecordType type({
      reply_field<&SqlFileTextResult::text>("text"),
      reply_field<&SqlFileTextResult::bytes>("bytes"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<BytesWrittenResult>::ops() {
  static const ReplyRecordType type({reply_field<&BytesWrittenResult::bytes>("bytes")});
  return type.ops;
}

}  // namespace vesk::server
