#include "server/startup/cli_engine.h"

#include <unistd.h>

#include <cerrno>

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/fs/write_all.h"
#include "base/runtime/run_blocking.h"
#include "base/text/visible_controls.h"
#include "core/aws/own_ssm_sessions.h"
#include "core/aws/ssm_sessions_path.h"
#include "core/bridge/core_client.h"
#include "engine/connections/file_keychain.h"
#include "engine/owner_files/data_folder_leftovers.h"
#include "engine/owner_files/stale_parts.h"
#include "engine/owner_files/started_parts.h"
#include "engine/sessions/last_session.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/store/unsaved_secrets.h"
#include "engine/workspace/load_workspace.h"
#include "server/startup/server_options.h"

namespace vesk::server {

namespace {

using OpenedStore = engine::StoreResult<std::shared_ptr<engine::Store>>;

// A folder this process cannot write to (a read-only disk, or a mode that
// keeps it out). Nothing else of the owner's can write there either, which
// is what makes reading the file as it is sound.
bool folder_unwritable(const std::filesystem::path& folder) {
  return ::access(folder.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM);
}

OpenedStore open_store_for(const std::filesystem::path& database, const std::filesystem::path& folder,
                           CliStoreUse use) {
  auto keychain = std::make_shared<engine::FileKeychain>(folder);
  if (use == CliStoreUse::Reads && folder_unwritable(folder)) {
    return engine::Store::open_read_only(database, keychain, engine::Store::ReadOnlyOpen::UnwritableFolder);
  }
  // What writers killed half-way left (copies of the secret file, staged
  // secrets) goes now, not at the app's next start: a command may be all
  // that runs on this folder for a long time. Only dead writers' work is
  // touched, so a running app or command loses nothing; what fails here is
  // tried again by the next role that opens the folder.
  engine::sweep_data_folder_leftovers(folder, *keychain, engine::process_running);
  auto opened = engine::Store::open(database, keychain);
  if (opened) {
    (void)engine::settle_connection_secrets(**opened, *keychain, engine::process_running);
    engine::sweep_started_parts(**opened, engine::process_running);
    return opened;
  }
  if (use == CliStoreUse::Reads && engine::store_refusal_of(opened.error()) == engine::StoreRefusal::Full) {
    // A read needs no space; a failure here leaves the full disk's sentence.
    if (auto reading = engine::Store::open_read_only(database, keychain, engine::Store::ReadOnlyOpen::PrivateIndex)) {
      return reading;
    }
  }
  return opened;
}

}  // namespace

base::Async<core::Result<engine::EngineContext>> open_cli_engine(std::filesystem::path database_path, CliStoreUse use) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const DataPaths paths = data_paths_for(database_path);

  auto open_store = [database = database_path, folder = paths.data_folder, use] {
    return open_store_for(database, folder, use);
  };
  auto store = co_await base::run_blocking(std::move(open_store));
  if (!store) co_return core::fail(engine::engine_error_from_state_error(store.error()));

  core::set_ssm_sessions_path(paths.ssm_sessions);
  // Before any forward of ours opens: one left by a process of the app that
  // died would hold its port and its session.
  co_await base::run_blocking([] { core::end_ssm_forwards_of_gone_processes(); });
  auto core = core::spawn_core_bridge(core::CoreConfig{paths.known_hosts.value_or(""), std::nullopt});
  if (!core) co_return core::fail(std::move(core.error()));
  engine::EngineContext engine = engine::load_workspace(executor, std::move(*core), std::move(*store));
  // The app's last session is the UI server's to record; a command that
  // opens and closes connections must leave it as the app wrote it.
  engine::set_last_session_recording(*engine, false);
  co_return engine;
}

std::string cli_open_failure_text(const core::VeskError& error, std::string_view lead) {
  if (engine::is_store_refusal(error)) return error.message;
  return std::string(lead) + error.message;
}

void print_cli_error(const core::VeskError& error) {
  std::string line = error.message;
  if (error.hint) line += ". " + *error.hint;
  line.push_back('\n');
  base::write_all(STDERR_FILENO, base::visible_controls(line, true));
}

}  // namespace vesk::server
