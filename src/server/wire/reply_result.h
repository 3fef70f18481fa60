#pragma once
// A reply's "result" as a method gives it: a JSON value, or the value
// already written as compact JSON text. A page of rows is written straight
// from the rows the engine holds, since building it as a value first would
// cost more than the reply itself; only the reply writer reads that text, and
// to anyone looking at the value a written result is null.

#include <memory>
#include <string>
#include <utility>

#include "base/json/value.h"

namespace vesk::server {

class ReplyResult : public base::json::Value {
 public:
  using base::json::Value::Value;
  ReplyResult() noexcept = default;
  ReplyResult(base::json::Value value) noexcept : base::json::Value(std::move(value)) {}

  // `json` is one complete JSON value, written compact.
  static ReplyResult written(std::string json) {
    ReplyResult result;
    result.written_ = std::make_shared<const std::string>(std::move(json));
    return result;
  }

  // The written text, empty for a result that is a value.
  const std::string& written_text() const noexcept {
    static const std::string none;
    return written_ ? *written_ : none;
  }

 private:
  // Held through a pointer, not as a string of its own: GCC 12 moves some
  // temporaries made inside a co_await expression byte by byte, which a
  // short string's pointer into itself does not survive (a result built in
  // the argument of an awaited send was freed as if on the heap).
  std::shared_ptr<const std::string> written_;
};

}  // namespace vesk::server
