/*
 * Describes which JSON keys the result and SQL file replies have and which member fills each key.
 * An `ops()` function builds its table as a local static on the first call and returns a reference
 * into static storage, so callers may keep the reference. The copy reply wraps its table in a
 * hand-written writer, because its number of keys depends on a value.
 */
#include "server/wire/result_replies.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<ResultEditColumnDto>::ops() {
  using R = ResultEditColumnDto;
  static const ReplyRecordType type({reply_field<&R::name>("name"), reply_field<&R::column>("column"),
                                     reply_field<&R::editable>("editable"), reply_field<&R::reason>("reason"),
                                     reply_field<&R::origin>("origin")});
  return type.ops;
}

const ReplyOps& ReplyOf<ResultEditResult>::ops() {
  using R = ResultEditResult;
  static const ReplyRecordType type({reply_field<&R::schema>("schema"), reply_field<&R::name>("name"),
                                     reply_field<&R::columns>("columns"), reply_field<&R::row_table>("rowTable"),
                                     reply_field<&R::single_source>("singleSource"),
                                     reply_field<&R::add_blocked>("addBlocked"), reply_field<&R::read_only>("readOnly")});
  return type.ops;
}

const ReplyOps& ReplyOf<CopyResultResult>::ops() {
  // Static storage lets the lambda below use the table without capturing it.
  static const ReplyRecordType base(
      {reply_field<&CopyResultResult::text>("text"), reply_field<&CopyResultResult::rows>("rows")});
  // "truncated" goes out only as true, after the other two keys.
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) {
    const auto& r = *static_cast<const CopyResultResult*>(v);
    // The count is announced before the keys, so it must match what follows: 2 for "text" and
    // "rows", 3 with "truncated". A key added to `base` has to raise both numbers.
    sink.begin_object(r.truncated ? 3 : 2);
    for (const ReplyFieldSpec& field : base.fields) {
      sink.key(field.key);
      // `at` finds the member inside the record and `ops` is called only now to get that member's
      // writer.
      write_reply(sink, field.at(v), field.ops());
    }
    if (r.truncated) {
      sink.key("truncated");
      sink.boolean(true);
    }
    sink.end_object();
  }};
  return ops;
}

const ReplyOps& ReplyOf<ReadSqlFileResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&ReadSqlFileResult::text>("text"), reply_field<&ReadSqlFileResult::bytes>("bytes")});
  return type.ops;
}

const ReplyOps& ReplyOf<WriteSqlFileResult>::ops() {
  static const ReplyRecordType type({reply_field<&WriteSqlFileResult::bytes>("bytes")});
  return type.ops;
}

}  // namespace vesk::server
