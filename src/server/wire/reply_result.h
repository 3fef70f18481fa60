#pragma once
// A reply's "result" as a method gives it: a JSON value, or the value
// already written as compact JSON text. A page of rows is written straight
// from the rows the engine holds, since building it as a value first would
// cost more than the reply itself; only the reply writer reads that text, and
// to anyone looking at the value a written result is null.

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
    result.written_ = std::move(json);
    return result;
  }

  // The written text, empty for a result that is a value.
  const std::string& written_text() const noexcept { return written_; }

 private:
  std::string written_;
};

}  // namespace vesk::server
