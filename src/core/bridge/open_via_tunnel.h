#pragma once
// Opening a connection from its settings: route it (directly or through a
// tunnel), open the engine, read the server's version and, for a test,
// count its tables. A failed open leaves neither an engine nor a tunnel
// behind.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/core_request.h"

namespace vesk::core {

struct OpenResult {
  // Dropped only after the engine is closed; declared first so that even a
  // result destroyed unclosed lets go of its engine before its tunnel.
  std::unique_ptr<TunnelGuard> tunnel;
  EngineHandle engine;
  std::string server_version;
  std::uint64_t table_count = 0;
  std::uint64_t open_ms = 0;
  std::optional<TunnelFacts> tunnel_facts;
};

// The settings' port, else 5432 for PostgreSQL and 3306 for MySQL.
std::uint16_t database_port(const ConnectionSpec& spec);

// `table_count` stays 0 without `count_tables`.
base::Async<Result<OpenResult>> open_via_tunnel(BridgeState& state, requests::OpenFields fields, bool count_tables);

// The three requests that start from a connection's settings. An opened
// connection's facts count no tables: its keeper lists them.
base::Async<Result<OpenFacts>> test_connection(std::shared_ptr<BridgeState> state, requests::OpenFields fields);
base::Async<Result<std::vector<DatabaseEntry>>> list_databases_for_spec(std::shared_ptr<BridgeState> state,
                                                                        requests::OpenFields fields);
base::Async<Result<OpenedConnection>> open_connection(std::shared_ptr<BridgeState> state,
                                                      requests::OpenFields fields);

}  // namespace vesk::core
