/*
 * Gives a tool call an engine that lives in this process, kept in `fields.local` so that later
 * calls reuse it. The first call checks for the database, opens it, installs the write gates and
 * only then fills the fields. A failed attempt leaves the fields as they were, so the next call
 * tries again from the start.
 */
#include "server/mcp/local_mode.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fs/write_all.h"
#include "base/text/random_uuid.h"
#include "engine/agents/agent_sessions.h"
#include "engine/sessions/close_all.h"
#include "engine/state/shell_state.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_states.h"
#include "server/mcp/app_presence.h"
#include "server/startup/cli_engine.h"

namespace vesk::server {

namespace {

// This process holds no instance lock, so the app may run beside it; the
// app's tabs and kept drafts are then the app's to write.
void close_app_documents(const engine::EngineContext& engine, const std::filesystem::path& data_dir) {
  // The check runs each time the gate is asked, so an app started after this engine was opened is
  // noticed too. The folder is captured by value because the gate outlives this function's
  // reference to it.
  engine->shell->tabs_write_allowed = [data_dir] {
    if (!running_app(data_dir)) return true;
    base::write_all(STDERR_FILENO,
                    "vesk-server mcp: VESK is open, so the tabs agents opened here are not saved over its own\n");
    return false;
  };
  engine->tables->kept_drafts().set_write_gate([data_dir] {
    if (!running_app(data_dir)) return true;
    base::write_all(STDERR_FILENO,
                    "vesk-server mcp: VESK is open, so the edits agents staged here are not saved over its own\n");
    return false;
  });
}

ToolResult failure(std::string text) { return ToolResult{std::move(text), true}; }

}  // namespace

base::Async<CallRoute> enter_local_mode(RelayFields& fields) {
  if (fields.local) {
    // Reading the flag also clears it, so one abandoned call changes the id once.
    if (std::exchange(fields.renew_session, false)) fields.session_id = base::new_random_uuid();
    co_return route::Local{*fields.local};
  }
  const std::filesystem::path database = fields.data_dir / "vesk.db";
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(database, error);
  if (error || !std::filesystem::exists(status)) {
    co_return route::Failed{failure(std::string(not_set_up_text))};
  }
  auto opening = open_cli_engine(database);
  auto opened = co_await std::move(opening);
  if (!opened) co_return route::Failed{failure(cli_open_failure_text(opened.error(), cannot_open_prefix))};
  close_app_documents(*opened, fields.data_dir);
  fields.local = *opened;
  fields.session_id = base::new_random_uuid();
  // The id is already fresh; a flag left set would replace it again on the next call.
  fields.renew_session = false;
  co_return route::Local{std::move(*opened)};
}

base::Async<void> end_local_engine(engine::EngineContext engine, std::string session_id) {
  auto ending = engine::end_agent_session(engine, std::move(session_id));
  // The session ends first, while its connections are still open; the engine is moved away only
  // afterwards.
  co_await std::move(ending);
  auto closing = engine::close_all_connections(std::move(engine));
  co_await std::move(closing);
}

engine::WriteStartedNotice started_callback(StartedFlag started) {
  return [started = std::move(started)] { started->store(true, std::memory_order_release); };
}

}  // namespace vesk::server
