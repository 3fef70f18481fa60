#include "engine/sessions/core_requests.h"

#include <memory>

#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

std::uint64_t next_request_id(const EngineState& engine) { return engine.core.next_run_id(); }

void send_cancel(const EngineState& engine, std::uint64_t request_id) {
  core::send_core_request(engine.core.requests, core::requests::Cancel{.run_id = request_id});
}

CancelOnDrop::~CancelOnDrop() {
  if (!finished_) core::send_core_request(requests_, core::requests::Cancel{.run_id = request_id_});
}

TrackedRequest send_tracked(const EngineState& engine, core::CoreRequest inner) {
  const std::uint64_t id = next_request_id(engine);
  core::requests::Cancellable tracked{.run_id = id, .wrapped = std::make_unique<core::CoreRequest>(std::move(inner))};
  // The guard exists before the request leaves, so no path loses the cancel.
  CancelOnDrop guard(engine.core.requests, id);
  core::CoreReplyReceiver reply = core::send_core_request(engine.core.requests, std::move(tracked));
  return TrackedRequest{std::move(reply), std::move(guard)};
}

base::Async<core::Result<core::CoreReply>> await_tracked(TrackedRequest request) {
  core::Result<core::CoreReply> reply = co_await core::await_core_reply(std::move(request.reply));
  request.guard.finish();
  co_return reply;
}

base::Async<core::Result<std::vector<core::TableEntry>>> fetch_catalog(EngineContext engine, std::uint64_t handle) {
  co_return co_await ask_core_for(*engine, core::requests::ListTables{.connection = handle});
}

base::Async<core::Result<std::vector<core::TableEntry>>> refresh_catalog(EngineContext engine,
                                                                          std::string connection_id) {
  const std::optional<std::uint64_t> handle = engine->sessions->connection_is_connected(connection_id);
  if (!handle) co_return std::unexpected(core::VeskError(core::ErrorKind::Lost, "That connection is not open"));
  auto listing = co_await fetch_catalog(engine, *handle);
  if (!listing) {
    if (listing.error().kind == core::ErrorKind::Lost) {
      mark_connection_lost(*engine, connection_id, *handle, listing.error());
    }
    co_return listing;
  }
  if (engine->sessions->store_catalog_listing(connection_id, *handle, *listing)) {
    remember_in_last_session(*engine, connection_id, *listing);
  }
  co_return listing;
}

void keep_catalog_listing(EngineState& engine, const std::string& connection_id,
                          const std::vector<core::TableEntry>& listing) {
  const std::optional<std::uint64_t> handle = engine.sessions->connection_is_connected(connection_id);
  if (handle && engine.sessions->store_catalog_listing(connection_id, *handle, listing)) {
    remember_in_last_session(engine, connection_id, listing);
  }
}

}  // namespace vesk::engine
