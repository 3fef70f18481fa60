#include "server/startup/cli_engine.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/fs/write_all.h"
#include "base/runtime/run_blocking.h"
#include "base/text/visible_controls.h"
#include "core/aws/ssm_sessions_path.h"
#include "core/bridge/core_client.h"
#include "engine/connections/file_keychain.h"
#include "engine/sessions/last_session.h"
#include "engine/store/store.h"
#include "engine/workspace/load_workspace.h"
#include "server/startup/server_options.h"

namespace vesk::server {

base::Async<core::Result<engine::EngineContext>> open_cli_engine(std::filesystem::path database_path) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const DataPaths paths = data_paths_for(database_path);

  auto open_store = [database = database_path, folder = paths.data_folder] {
    return engine::Store::open(database, std::make_shared<engine::FileKeychain>(folder));
  };
  auto store = co_await base::run_blocking(std::move(open_store));
  if (!store) co_return core::fail(core::VeskError::other(store.error().what()));

  core::set_ssm_sessions_path(paths.ssm_sessions);
  auto core = core::spawn_core_bridge(core::CoreConfig{paths.known_hosts.value_or(""), std::nullopt});
  if (!core) co_return core::fail(std::move(core.error()));
  engine::EngineContext engine = engine::load_workspace(executor, std::move(*core), std::move(*store));
  // The app's last session is the UI server's to record; a command that
  // opens and closes connections must leave it as the app wrote it.
  engine::set_last_session_recording(*engine, false);
  co_return engine;
}

void print_cli_error(const core::VeskError& error) {
  std::string line = error.message;
  if (error.hint) line += ". " + *error.hint;
  line.push_back('\n');
  base::write_all(STDERR_FILENO, base::visible_controls(line, true));
}

}  // namespace vesk::server
