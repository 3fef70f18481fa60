#pragma once
// The apply session of the servers' engines: a run connection of the
// apply's own whose statements a forced close stops on the server.

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "base/async/cancel_handle.h"
#include "core/cancel/run_cancelable.h"
#include "core/error/db_error_mapping.h"
#include "core/schema/locked_schema_apply.h"

namespace vesk::core {

// `Connection` is the engine's driver connection; the engine adds how the
// session reads the table.
template <class Connection>
class StoppableApplySession : public SchemaApplySession {
 public:
  StoppableApplySession(Connection& connection, SharedCancelTarget canceller, std::optional<base::CancelHandle> cancel)
      : connection_(connection), canceller_(std::move(canceller)), cancel_(std::move(cancel)) {}

  base::Async<Result<void>> execute(std::string sql) override {
    auto done = co_await stoppable(connection_.execute(std::move(sql)));
    if (!done) co_return fail(std::move(done.error()));
    co_return Result<void>{};
  }
  base::Async<Result<void>> execute_to_end(std::string sql) override {
    auto done = co_await connection_.execute(std::move(sql));
    if (!done) co_return fail(map_db_error(std::move(done.error())));
    co_return Result<void>{};
  }
  bool abandoned() const override { return abandoned_.load(); }

 protected:
  Connection& connection() { return connection_; }
  // A call on the session that a cancel of the apply stops on the server.
  template <class T>
  base::Async<Result<T>> stoppable(base::Async<DbResult<T>> call) {
    co_return co_await run_stoppable(cancel_, canceller_, abandoned_, std::move(call));
  }

 private:
  Connection& connection_;
  SharedCancelTarget canceller_;
  std::optional<base::CancelHandle> cancel_;
  std::atomic<bool> abandoned_{false};
};

// The apply's run connection, opened unless the caller's cancel (a forced
// close of the connection) comes first.
template <class Opened>
base::Async<Result<Opened>> open_unless_cancelled(const std::optional<base::CancelHandle>& cancel,
                                                  base::Async<Result<Opened>> opening) {
  if (!cancel) co_return co_await std::move(opening);
  auto raced = co_await base::until_cancelled(*cancel, std::move(opening));
  if (!raced) co_return fail(stopped_error());
  co_return std::move(*raced);
}

}  // namespace vesk::core
