#pragma once
// A declared reply record as the result of a reply, or written straight
// into a frame; both give the same text. The JSON layer cannot fail (invalid
// UTF-8 becomes U+FFFD, a float that is not finite null), so neither can
// these.

#include <string>

#include "base/json/value.h"
#include "server/wire/encode/reply_sink.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::base::json {
class Writer;
}

namespace vesk::server {

base::json::Value reply_value_of(const void* record, const ReplyOps& ops);
void write_reply_text(base::json::Writer& writer, const void* record, const ReplyOps& ops);
std::string reply_text_of(const void* record, const ReplyOps& ops);

template <class T>
base::json::Value to_reply_value(const T& record) {
  return reply_value_of(&record, ReplyOf<T>::ops());
}

// The record as compact JSON text, for a reply written straight as text
// (`ReplyResult::written`).
template <class T>
std::string to_reply_text(const T& record) {
  return reply_text_of(&record, ReplyOf<T>::ops());
}

template <class T>
void write_reply_record(base::json::Writer& writer, const T& record) {
  write_reply_text(writer, &record, ReplyOf<T>::ops());
}

}  // namespace vesk::server
