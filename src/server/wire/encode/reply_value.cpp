/*
 * Both forms come from one write_reply walk over an untyped record; a ValueSink gathers a JSON
 * value, a TextSink writes to a Writer, and the walk itself does not differ.
 */
#include "server/wire/encode/reply_value.h"

#include "base/json/writer.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

// The pointer carries no type, so ops must be the table of the record's real type; nothing here
// can check the pair.
base::json::Value reply_value_of(const void* record, const ReplyOps& ops) {
  ValueSink sink;
  write_reply(sink, record, ops);
  return sink.take();
}

void write_reply_text(base::json::Writer& writer, const void* record, const ReplyOps& ops) {
  TextSink sink(writer);
  write_reply(sink, record, ops);
}

std::string reply_text_of(const void* record, const ReplyOps& ops, std::size_t expected) {
  std::string text;
  text.reserve(expected);
  base::json::Writer writer(text);
  write_reply_text(writer, record, ops);
  return text;
}

}  // namespace vesk::server
