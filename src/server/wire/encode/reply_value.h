#pragma once
// A declared reply record as the result of a reply, or written straight
// into a frame; both give the same text. The JSON layer cannot fail (invalid
// UTF-8 becomes U+FFFD, a float that is not finite null), so neither can
// these.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "server/wire/encode/reply_sink.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::base::json {
class Writer;
}

namespace vesk::server {

base::json::Value reply_value_of(const void* record, const ReplyOps& ops);
void write_reply_text(base::json::Writer& writer, const void* record, const ReplyOps& ops);
// `expected` is reserved first: a text of some hundred kilobytes grown step
// by step is copied a dozen times on its way.
std::string reply_text_of(const void* record, const ReplyOps& ops, std::size_t expected = 0);

template <class T>
base::json::Value to_reply_value(const T& record) {
  return reply_value_of(&record, ReplyOf<T>::ops());
}

// The record as compact JSON text, for a reply written straight as text
// (`ReplyResult::written`).
template <class T>
std::string to_reply_text(const T& record, std::size_t expected = 0) {
  return reply_text_of(&record, ReplyOf<T>::ops(), expected);
}

// About the bytes `row` takes as a JSON array of texts and nulls; escapes
// make it a little longer.
inline std::size_t row_text_size(const std::vector<std::optional<std::string>>& row) {
  std::size_t size = 2;
  for (const auto& cell : row) size += cell ? cell->size() + 3 : 5;
  return size;
}

template <class T>
void write_reply_record(base::json::Writer& writer, const T& record) {
  write_reply_text(writer, &record, ReplyOf<T>::ops());
}

}  // namespace vesk::server
