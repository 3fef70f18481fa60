/*
 * Turns the token stream of a reply into either a JSON value in memory or calls on a JSON text
 * writer. `ValueSink` keeps a stack of open containers, and a finished value goes through `put`
 * into the innermost one or becomes the root. `TextSink` forwards its tokens to the writer. Rows
 * and lists of texts are broken into single tokens by the `ReplySink` defaults, which `ValueSink`
 * inherits, while `TextSink` hands them over whole.
 */
#include "server/wire/encode/reply_sink.h"

#include <utility>

#include "base/json/writer.h"

namespace vesk::server {

namespace json = base::json;

namespace {

void text_row_tokens(ReplySink& sink, const json::TextRow& row) {
  sink.begin_array(row.size());
  for (const auto& cell : row) {
    if (cell) {
      sink.string(*cell);
    } else {
      sink.null();
    }
  }
  sink.end_array();
}

}  // namespace

void ReplySink::text_rows(std::span<const json::TextRow> rows) {
  begin_array(rows.size());
  for (const json::TextRow& row : rows) text_row_tokens(*this, row);
  end_array();
}

// Same output as the overload above for rows held elsewhere; the pointers are dereferenced
// unchecked, so none may be null.
void ReplySink::text_rows(std::span<const json::TextRow* const> rows) {
  begin_array(rows.size());
  for (const json::TextRow* row : rows) text_row_tokens(*this, *row);
  end_array();
}

void ReplySink::text_lists(std::span<const std::optional<std::vector<std::string>>> lists) {
  begin_array(lists.size());
  for (const auto& list : lists) {
    // An absent list becomes null, which keeps it distinct from an empty list, written as [].
    if (!list) {
      null();
      continue;
    }
    begin_array(list->size());
    for (const std::string& item : *list) string(item);
    end_array();
  }
  end_array();
}

// For {"count":5}, `begin_object` pushes an entry, `key` stores "count" in it, and the 5 arrives
// here and is set under that key. `end_object` then brings the object itself here with the stack
// empty, so it becomes the root.
void ValueSink::put(json::Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return;
  }
  Open& top = open_.back();
  if (json::Array* array = top.container.if_array()) {
    array->push_back(std::move(v));
  } else {
    top.container.as_object().set(top.key, std::move(v));
  }
}

// The new container is not attached to its parent until it is closed; meanwhile the parent's
// waiting key stays in the parent's own stack entry.
void ValueSink::begin_object(std::size_t members) {
  json::Object object;
  object.reserve(members);
  open_.push_back(Open{json::Value(std::move(object)), {}});
}

// Needs an open container, since `back()` on an empty stack is undefined; the key holds until the
// next one overwrites it.
void ValueSink::key(std::string_view name) { open_.back().key.assign(name); }

void ValueSink::end_object() {
  json::Value done = std::move(open_.back().container);
  // Popping comes before `put` so that the finished container lands in its parent, not in its own
  // entry.
  open_.pop_back();
  put(std::move(done));
}

void ValueSink::begin_array(std::size_t elements) {
  json::Array array;
  array.reserve(elements);
  open_.push_back(Open{json::Value(std::move(array)), {}});
}

// Closing is the same for both kinds, because `put` looks at the parent's type and not at that of
// the finished value.
void ValueSink::end_array() { end_object(); }
void ValueSink::null() { put(json::Value()); }
void ValueSink::boolean(bool b) { put(json::Value(b)); }
void ValueSink::string(std::string_view text) { put(json::Value(text)); }
void ValueSink::unsigned_integer(std::uint64_t n) { put(json::Value(n)); }
void ValueSink::signed_integer(std::int64_t n) { put(json::Value(n)); }
void ValueSink::f64(double d) { put(json::Value(d)); }
void ValueSink::f32(float f) { put(json::Value(f)); }
void ValueSink::value(const json::Value& v) { put(v); }

// The count is dropped, as the writer takes none; this is why `counts_members()` can be false for
// this sink.
void TextSink::begin_object(std::size_t) { w_.begin_object(); }
void TextSink::key(std::string_view name) { w_.key(name); }
void TextSink::end_object() { w_.end_object(); }
void TextSink::begin_array(std::size_t) { w_.begin_array(); }
void TextSink::end_array() { w_.end_array(); }
void TextSink::null() { w_.null(); }
void TextSink::boolean(bool b) { w_.boolean(b); }
void TextSink::string(std::string_view text) { w_.string(text); }
void TextSink::unsigned_integer(std::uint64_t n) { w_.integer(n); }
void TextSink::signed_integer(std::int64_t n) { w_.integer(n); }
void TextSink::f64(double d) { w_.f64(d); }
void TextSink::f32(float f) { w_.f32(f); }
void TextSink::value(const json::Value& v) { w_.value(v); }
void TextSink::text_rows(std::span<const json::TextRow> rows) { w_.text_rows(rows); }
void TextSink::text_rows(std::span<const json::TextRow* const> rows) { w_.text_rows(rows); }
void TextSink::text_lists(std::span<const std::optional<std::vector<std::string>>> lists) { w_.text_lists(lists); }

}  // namespace vesk::server
