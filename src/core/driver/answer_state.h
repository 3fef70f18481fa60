#pragma once
// What the PostgreSQL and MySQL connections share about reading an answer
// and guarding their calls.

#include <optional>
#include <utility>

#include "base/async/async.h"
#include "core/driver/db_result.h"

namespace vesk::core::driver_detail {

// The first error met while an answer is read. The rest of the answer is
// still read (so the connection stays in step) and the error is given out
// once, when the answer has ended.
class FirstError {
 public:
  void keep(DbClientError error) {
    if (!error_) error_ = std::move(error);
  }
  bool has() const { return error_.has_value(); }
  void reset() { error_.reset(); }
  std::optional<DbClientError> take() { return std::exchange(error_, std::nullopt); }

 private:
  std::optional<DbClientError> error_;
};

// Runs one call of a connection under the connection's busy mark. A call
// whose task is dropped half-way leaves the mark set, and `refuse` then turns
// every later call away: nobody knows what the server is still doing for it.
template <class State, class T>
base::Async<DbResult<T>> marked_call(State& state, base::Async<DbResult<T>> work) {
  if (auto refused = state.refuse()) co_return db_fail(std::move(*refused));
  state.in_call_mark = true;
  auto outcome = co_await std::move(work);
  state.in_call_mark = false;
  co_return outcome;
}

}  // namespace vesk::core::driver_detail
