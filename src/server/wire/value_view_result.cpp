/*
 * Bounds a value view in place, then describes to the encoder how the view and its parts are
 * written. `limit_value_view` works on the plain record, so it has to run before the record is
 * encoded through the `ops` tables. Those tables are function-local statics, built on the first
 * call and returned by reference from then on.
 */
#include "server/wire/value_view_result.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void limit_value_view(ValueViewResult& view) {
  // Assigned, not accumulated: a second call on a text already cut would set it back to false.
  view.truncated = view.text.size() > kValueViewTextLimit;
  if (view.truncated) {
    // Reading `text[end]` is in range because the text is longer than the limit. If a three-byte
    // character starts at 4194303, byte 4194304 is a continuation, so `end` steps back to 4194303
    // and the whole character goes.
    std::size_t end = kValueViewTextLimit;
    // A character never splits: its lead byte goes with the rest of it.
    while (end > 0 && is_continuation_byte(view.text[end])) --end;
    view.text.resize(end);
  }

  std::size_t spent = 0;
  std::size_t kept = 0;
  for (const TreeRowDto& row : view.tree_rows) {
    spent += row.path.size() + (row.key ? row.key->size() : 0) + row.text.size() + kTreeRowOverhead;
    // The row that passes the budget is not kept, even when it is the first. With rows costing
    // 100000 each, the sums are 100000, 200000 and 300000, so two stay.
    if (spent > kValueViewTreeBudget) break;
    ++kept;
  }
  // Added to what the view had already left out; it must come before the resize, which loses the
  // old row count.
  view.tree_more += view.tree_rows.size() - kept;
  view.tree_rows.resize(kept);
}

const ReplyOps& ReplyOf<ValueBody>::ops() {
  // The words stand in the order of the enumerators.
  static const ReplyWordType type({"text", "json", "binary"}, &word_position<ValueBody>);
  return type.ops;
}

const ReplyOps& ReplyOf<TreeToken>::ops() {
  static const ReplyWordType type({"string", "number", "keyword", "punct"}, &word_position<TreeToken>);
  return type.ops;
}

const ReplyOps& ReplyOf<TreeRowDto>::ops() {
  using R = TreeRowDto;
  static const ReplyRecordType type({reply_field<&R::depth>("depth"), reply_field<&R::path>("path"),
                                     reply_field<&R::key>("key"), reply_field<&R::text>("text"),
                                     reply_field<&R::tok>("tok"), reply_field<&R::container>("container"),
                                     reply_field<&R::open>("open")});
  return type.ops;
}

const ReplyOps& ReplyOf<ValueViewResult>::ops() {
  using R = ValueViewResult;
  static const ReplyRecordType type({
      reply_field<&R::body>("body"),
      reply_field<&R::null>("null"),
      reply_field<&R::text>("text"),
      reply_field<&R::truncated>("truncated"),
      reply_field<&R::size>("size"),
      reply_field<&R::size_word>("sizeWord"),
      reply_field<&R::cut>("cut"),
      reply_field<&R::image_format>("imageFormat"),
      reply_field<&R::image_mime>("imageMime"),
      reply_field<&R::hex_lines>("hexLines"),
      reply_field<&R::hex_more>("hexMore"),
      reply_field<&R::tree_rows>("treeRows"),
      reply_field<&R::tree_more>("treeMore"),
      reply_field<&R::json_error>("jsonError"),
  });
  return type.ops;
}

}  // namespace vesk::server
