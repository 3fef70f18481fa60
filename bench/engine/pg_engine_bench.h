#pragma once
// An engine on a store of its own in a temporary folder, connected to the
// PostgreSQL server of the benchmarks (VESK_TEST_PG) as the saved
// connection "bench".

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/process/run_child.h"
#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "engine/connections/file_keychain.h"
#include "engine/sessions/close_all.h"
#include "engine/sessions/connect_connection.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"
#include "engine/store/store.h"
#include "../core/pg_bench_server.h"

namespace vesk::bench {

struct PgEngineBench {
  PgEngineBench() {
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-engine-bench-XXXXXX").string();
    folder = ::mkdtemp(templ.data());
  }
  PgEngineBench(const PgEngineBench&) = delete;
  PgEngineBench& operator=(const PgEngineBench&) = delete;
  ~PgEngineBench() {
    if (engine) runtime.block_on(engine::close_all_connections(engine));
    engine.reset();
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path folder;
  base::Runtime runtime{4};
  engine::EngineContext engine;
  std::uint64_t handle = 0;
};

// Saves `c` in the bench's own store with `password` and connects it;
// false when the store, the core or the connection fails.
inline bool connect_engine_bench(PgEngineBench& b, const engine::SavedConnection& c, engine::SecretChange password) {
  auto store = engine::Store::open(b.folder / "vesk.db", std::make_shared<engine::FileKeychain>(b.folder));
  auto core = core::spawn_core_bridge(core::CoreConfig{});
  if (!store || !core) return false;
  if (!(*store)->upsert_connection(c, std::move(password), engine::SecretChange::keep())) return false;
  engine::EngineParts parts;
  parts.executor = b.runtime.executor();
  parts.store = *store;
  parts.core = std::move(*core);
  b.engine = engine::make_engine_state(std::move(parts));
  auto state = b.runtime.block_on(
      engine::connect_connection(b.engine, c.id, std::nullopt, engine::ConnectMode::Interactive));
  if (!state || !state->if_open()) return false;
  b.handle = state->if_open()->handle;
  return true;
}

// None without VESK_TEST_PG or when the connection fails.
inline std::unique_ptr<PgEngineBench> open_pg_engine_bench() {
  const auto url = pg_server_url();
  if (!url) return nullptr;
  auto b = std::make_unique<PgEngineBench>();
  engine::SavedConnection c;
  c.id = c.name = "bench";
  c.host = url->host();
  c.port = static_cast<std::uint16_t>(url->port_number());
  c.username = url->user();
  c.database = std::string(url->path()).substr(1);
  c.ssl = core::SslMode::Off;
  if (!connect_engine_bench(*b, c, engine::SecretChange::set(std::string(url->password())))) return nullptr;
  return b;
}

// Completes with the job's outcome once its end comes on `events`, a
// subscription taken before the job started.
inline base::Async<engine::JobOutcome> job_end(base::BroadcastReceiver<engine::JobEvent> events, std::uint64_t job_id) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) co_return engine::JobOutcome::failed(core::VeskError::other("The job's events were lost"));
    if (event->job_id != job_id) continue;
    if (const auto* ended = std::get_if<engine::JobEnded>(&event->body)) co_return ended->outcome;
  }
}

// Runs one psql command (SQL or a meta-command such as \copy) on the
// benchmarks' server; false when it fails or the server is not set.
inline bool run_psql(const std::string& command) {
  const auto url = pg_server_url();
  if (!url) return false;
  base::ChildCommand child;
  child.program = "/usr/bin/psql";
  child.args = {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", std::string(url->host()), "-p", std::string(url->port()),
                "-U", std::string(url->user()), "-d", std::string(url->path()).substr(1), "-c", command};
  child.env = {{"PGPASSWORD", std::string(url->password())}};
  const base::ChildRunResult result = base::run_child_blocking(std::move(child), std::chrono::minutes(10));
  return result && result->status.success();
}

}  // namespace vesk::bench
