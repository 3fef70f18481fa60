#pragma once
// A reply's "result" as a method gives it: a JSON value, or the value
// already written as compact JSON text. A page of rows is written straight
// from the rows the engine holds, since building it as a value first would
// cost more than the reply itself; only the reply writer reads that text, and
// to anyone looking at the value a written result is null.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/json/value.h"

namespace vesk::server {

// Work a reply leaves for once it has been sent: its sender runs it when the
// whole reply is on the socket, and in any case before it reads the
// client's next request. A reply that is never sent drops its work with
// it, as nothing that would need the work can follow it.
class AfterReply {
 public:
  explicit AfterReply(std::move_only_function<void()> work) : work_(std::move(work)) {}
  AfterReply(const AfterReply&) = delete;
  AfterReply& operator=(const AfterReply&) = delete;

  // Runs the work the first time only.
  void run() {
    std::move_only_function<void()> work = std::exchange(work_, nullptr);
    if (work) work();
  }

 private:
  std::move_only_function<void()> work_;
};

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

  // The same, with work for once it is sent.
  static ReplyResult written(std::string json, std::move_only_function<void()> after) {
    ReplyResult result = written(std::move(json));
    result.after_ = std::make_shared<AfterReply>(std::move(after));
    return result;
  }

  // The work left for once the reply is sent; null when there is none.
  const std::shared_ptr<AfterReply>& after_reply() const noexcept { return after_; }

  // The written text, empty for a result that is a value.
  const std::string& written_text() const noexcept {
    static const std::string none;
    return written_ ? *written_ : none;
  }

  // The same text, shared, for a sender that sends it where it lies; null
  // for a result that is a value.
  const std::shared_ptr<const std::string>& shared_written_text() const noexcept { return written_; }

 private:
  // Held through a pointer, not as a string of its own: GCC 12 moves some
  // temporaries made inside a co_await expression byte by byte, which a
  // short string's pointer into itself does not survive (a result built in
  // the argument of an awaited send was freed as if on the heap).
  std::shared_ptr<const std::string> written_;
  std::shared_ptr<AfterReply> after_;
};

}  // namespace vesk::server
