#pragma once

#include <atomic>
#include <optional>
#include <utility>

#include "base/async/cancel_handle.h"
#include "core/cancel/cancel_target.h"
#include "core/driver/pool.h"

namespace vesk::core {

// A pooled connection taken for cancelable work, with everything needed to
// stop the statement running on it. Lives for one operation.
//
// Release rule: the connection is closed instead of going back to the pool
// when the cancel race gave up on it (`abandoned`), or when
// `close_if_cancelled` is set and the run was cancelled.
template <class C>
class CancelableConnection {
 public:
  CancelableConnection(std::optional<base::CancelHandle> handle, SharedCancelTarget target, bool close_if_cancelled,
                       PooledConnection<C> connection)
      : cancel_handle(std::move(handle)),
        cancel_target(std::move(target)),
        close_if_cancelled(close_if_cancelled),
        connection(std::move(connection)) {}

  CancelableConnection(CancelableConnection&& other) noexcept
      : cancel_handle(std::move(other.cancel_handle)),
        cancel_target(std::move(other.cancel_target)),
        abandoned(other.abandoned.load()),
        close_if_cancelled(other.close_if_cancelled),
        connection(std::move(other.connection)) {}
  CancelableConnection& operator=(CancelableConnection&&) = delete;

  ~CancelableConnection() {
    if (!connection) return;
    const bool cancelled = cancel_handle && cancel_handle->is_cancelled();
    if (abandoned.load(std::memory_order_seq_cst) || (close_if_cancelled && cancelled)) connection.close_on_release();
  }

  std::optional<base::CancelHandle> cancel_handle;
  SharedCancelTarget cancel_target;
  std::atomic<bool> abandoned{false};
  bool close_if_cancelled = false;
  PooledConnection<C> connection;
};

}  // namespace vesk::core
