/*
 * Turns connection settings into an open engine for the three requests that need one. All three go
 * through `open_via_tunnel`, which checks the settings, gets a route, opens the engine on it and
 * reads the server version. The test and the database listing close what they opened before
 * answering, while an open registers engine and tunnel with the state and answers with a handle.
 * Wherever both are closed here, the engine goes before the tunnel.
 */
#include "core/bridge/open_via_tunnel.h"

#include <chrono>

#include "core/bridge/connection_lifecycle.h"
#include "core/admin/database_list.h"
#include "core/bridge/open_route.h"
#include "core/engine/connection_nul_setting.h"
#include "core/run/cleanup_limits.h"

namespace vesk::core {

namespace {

OpenFacts facts_of(const OpenResult& opened) {
  return OpenFacts{opened.server_version, opened.table_count, opened.open_ms, opened.tunnel_facts};
}

// Closes the engine, then drops the tunnel it went through.
base::Async<void> close_opened(OpenResult opened) {
  // The pool's connections run through the tunnel, so the tunnel must outlast both the close and
  // the engine handle.
  co_await opened.engine->close_pool();
  opened.engine.reset();
  opened.tunnel.reset();
}

}  // namespace

std::uint16_t database_port(const ConnectionSpec& spec) {
  // A port that is set is used as it stands, even 0; without one, every engine but MySQL gets
  // 5432.
  if (spec.port) return *spec.port;
  return spec.engine == EngineKind::MySql ? 3306 : 5432;
}

base::Async<Result<OpenResult>> open_via_tunnel(BridgeState& state, requests::OpenFields fields, bool count_tables) {
  // Started before the routing, so `open_ms` includes the time the tunnel took, and the table
  // count when there is one.
  const auto started = std::chrono::steady_clock::now();
  // Every way to a server passes here: nothing cut at a NUL leaves.
  if (auto setting = connection_nul_setting(fields.spec, fields.password, fields.ssh_secret))
    co_return fail(nul_setting_use_refusal(*setting));
  Result<OpenRoute> route = co_await route_open(state, std::move(fields.spec), std::move(fields.ssh_secret),
                                                std::move(fields.approved_fingerprint));
  if (!route) co_return fail(std::move(route.error()));
  OpenResult opened;
  // Held in `opened` from here on, so the early return after a failed engine open destroys the
  // tunnel with it.
  opened.tunnel = std::move(route->tunnel);
  Result<EngineHandle> engine = co_await state.open_engine(std::move(route->spec), std::move(fields.password));
  if (!engine) co_return fail(std::move(engine.error()));
  opened.engine = std::move(*engine);

  Result<std::string> version = co_await opened.engine->server_version();
  if (!version) {
    // A bare return would destroy the engine without awaiting `close_pool`, so this failure and
    // the one below close explicitly.
    co_await close_opened(std::move(opened));
    co_return fail(std::move(version.error()));
  }
  if (count_tables) {
    Result<std::vector<TableEntry>> tables = co_await opened.engine->list_tables();
    if (!tables) {
      co_await close_opened(std::move(opened));
      co_return fail(std::move(tables.error()));
    }
    opened.table_count = tables->size();
  }
  opened.server_version = std::move(*version);
  opened.open_ms = millis_since(started);
  if (opened.tunnel) opened.tunnel_facts = opened.tunnel->facts();
  co_return opened;
}

base::Async<Result<OpenFacts>> test_connection(std::shared_ptr<BridgeState> state, requests::OpenFields fields) {
  Result<OpenResult> opened = co_await open_via_tunnel(*state, std::move(fields), true);
  if (!opened) co_return fail(std::move(opened.error()));
  // Copied out first, because `close_opened` takes the whole result.
  OpenFacts facts = facts_of(*opened);
  co_await close_opened(std::move(*opened));
  co_return facts;
}

base::Async<Result<std::vector<DatabaseEntry>>> list_databases_for_spec(std::shared_ptr<BridgeState> state,
                                                                        requests::OpenFields fields) {
  Result<OpenResult> opened = co_await open_via_tunnel(*state, std::move(fields), false);
  if (!opened) co_return fail(std::move(opened.error()));
  // A failed listing is not returned at once: the engine and tunnel are closed either way, then
  // the outcome is passed on.
  Result<std::vector<DatabaseEntry>> listed = co_await database_list(opened->engine);
  co_await close_opened(std::move(*opened));
  co_return listed;
}

base::Async<Result<OpenedConnection>> open_connection(std::shared_ptr<BridgeState> state,
                                                      requests::OpenFields fields) {
  // The tables are listed by whoever keeps the connection, which reads the
  // listing anyway: counting them here would read it twice.
  Result<OpenResult> opened = co_await open_via_tunnel(*state, std::move(fields), false);
  if (!opened) co_return fail(std::move(opened.error()));
  OpenFacts facts = facts_of(*opened);
  const std::uint64_t handle =
      register_open_connection(*state, std::move(opened->engine), std::move(opened->tunnel));
  co_return OpenedConnection{handle, std::move(facts)};
}

}  // namespace vesk::core
