#pragma once
// The engine's side of the core request channel: request ids, the cancel
// request, tracked requests that cancel themselves when their waiter goes
// away, and the two catalog listings of an open connection.

#include <cstdint>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/catalog/engine_records.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// A fresh id for a cancellable request; the first is 1, none is reused.
std::uint64_t next_request_id(const EngineState& engine);

// Queues a cancel for `request_id` and drops its reply slot.
void send_cancel(const EngineState& engine, std::uint64_t request_id);

// Held while a tracked request is awaited: dropped before `finish`, it
// cancels the request, so a waiter that is aborted leaves no work behind.
class CancelOnDrop {
 public:
  CancelOnDrop(base::UnboundedSender<core::CoreMessage> requests, std::uint64_t request_id)
      : requests_(std::move(requests)), request_id_(request_id) {}
  CancelOnDrop(CancelOnDrop&& other) noexcept
      : requests_(std::move(other.requests_)), request_id_(other.request_id_), finished_(other.finished_) {
    other.finished_ = true;
  }
  CancelOnDrop(const CancelOnDrop&) = delete;
  CancelOnDrop& operator=(const CancelOnDrop&) = delete;
  CancelOnDrop& operator=(CancelOnDrop&&) = delete;
  ~CancelOnDrop();

  void finish() { finished_ = true; }
  std::uint64_t request_id() const { return request_id_; }

 private:
  base::UnboundedSender<core::CoreMessage> requests_;
  std::uint64_t request_id_ = 0;
  bool finished_ = false;
};

// A request sent under an id of its own.
struct TrackedRequest {
  core::CoreReplyReceiver reply;
  CancelOnDrop guard;
};

// Wraps `inner` as a cancellable request under a new id and queues it.
TrackedRequest send_tracked(const EngineState& engine, core::CoreRequest inner);
// The reply of a tracked request; once it is taken no cancel follows.
base::Async<core::Result<core::CoreReply>> await_tracked(TrackedRequest request);

// Sends `request` and awaits the reply of its kind; any other kind reads
// "The database worker stopped".
template <class R>
base::Async<core::Result<typename R::Reply>> ask_core_for(const EngineState& engine, R request) {
  co_return core::reply_as<typename R::Reply>(co_await core::ask_core(engine.core, core::CoreRequest(std::move(request))));
}

// The catalog listing of a core handle.
base::Async<core::Result<std::vector<core::TableEntry>>> fetch_catalog(EngineContext engine, std::uint64_t handle);

// Lists the catalog of the connection's open handle again and keeps it,
// unless the connection was reopened meanwhile; a Lost failure marks the
// connection lost.
base::Async<core::Result<std::vector<core::TableEntry>>> refresh_catalog(EngineContext engine,
                                                                          std::string connection_id);
// Keeps `listing`, the connection's tables as a request on it read them
// last, as `refresh_catalog` keeps what it reads, unless the connection is
// no longer open.
void keep_catalog_listing(EngineState& engine, const std::string& connection_id,
                          const std::vector<core::TableEntry>& listing);

}  // namespace vesk::engine
