/*
 * Opens the store off the executor, then starts the core bridge and joins both into a workspace; a
 * failure of either ends the coroutine with its error.
 */
#include "server/startup/open_cli_engine_stand_in.h"

#include <memory>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "base/runtime/run_blocking.h"
#include "core/aws/ssm_sessions_path.h"
#include "core/bridge/core_client.h"
#include "engine/connections/file_keychain.h"
#include "engine/store/store.h"
#include "engine/workspace/load_workspace.h"

namespace vesk::server {

base::Async<core::Result<engine::EngineContext>> open_cli_engine(
    std::filesystem::path database) {
  // A bare "vesk.db" gives an empty folder, so "known_hosts" stays relative to the working
  // directory.
  const auto folder = database.parent_path();
  // Named before the co_await, since g++ 12 mishandles capturing temporaries inside one.
  auto open_store = [database, folder] {
    return engine::Store::open(database, std::make_shared<engine::FileKeychain>(folder));
  };
  auto store = co_await base::run_blocking(std::move(open_store));
  if (!store) co_return core::fail(core::VeskError::other(store.error().what()));
  // Set before the bridge starts, the order run_server keeps too.
  core::set_ssm_sessions_path(folder / "ssm-sessions.tsv");
  auto core = core::spawn_core_bridge(core::CoreConfig{(folder / "known_hosts").string(), std::nullopt});
  if (!core) co_return core::fail(std::move(core.error()));
  const auto executor = co_await boost::asio::this_coro::executor;
  co_return engine::load_workspace(executor, std::move(*core), std::move(*store));
}

}  // namespace vesk::server
