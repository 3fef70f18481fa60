#include "engine/transfer/restore_run.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/process/run_child.h"
#include "base/runtime/run_blocking.h"
#include "core/engine/connection_nul_setting.h"
#include "engine/connections/connect_settings.h"
#include "engine/connection_import/open_file_nofollow.h"
#include "engine/owner_files/owner_path.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/connection_rows.h"
#include "engine/transfer/tool_run.h"

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

constexpr auto catalog_refresh_limit = std::chrono::seconds(10);
constexpr auto help_limit = std::chrono::seconds(5);

core::VeskError other(std::string message) { return core::VeskError::other(std::move(message)); }

std::string database_name_of(const SavedConnection& connection) {
  if (connection.engine == core::EngineKind::Sqlite) return connection.file.value_or("");
  return connection.database.value_or("");
}

// A script of the owner's runs with the client's file and shell commands
// off when the client can turn them off.
bool mysql_has_sandbox(const std::string& program) {
  base::ChildCommand help;
  help.program = program;
  help.args = {"--help"};
  help.err = base::ChildStream::Null;
  base::ChildRunResult ran = base::run_child_blocking(std::move(help), help_limit);
  return ran && ran->out.find("--sandbox") != std::string::npos;
}

struct PreparedRestore {
  ToolCommand command;
  fs::path source;
  std::string connection_id;
  std::string name;
  std::optional<std::string> password;
};

// The backup file, opened once (a final link refused, only a regular file).
core::Result<base::UniqueFd> open_restore_source(const fs::path& source) {
  using connection_import::OpenFailure;
  auto opened = connection_import::open_file_nofollow(source, false);
  if (opened) return std::move(opened->fd);
  switch (opened.error().kind) {
    case OpenFailure::Kind::link: return core::fail(other("The backup file is a link"));
    case OpenFailure::Kind::folder: return core::fail(other("The backup file is a folder"));
    case OpenFailure::Kind::not_a_file: return core::fail(other("The backup file is not a regular file"));
    case OpenFailure::Kind::io: break;
  }
  return core::fail(other(opened.error().error.message()));
}

core::Result<PreparedRestore> prepare_restore(const EngineState& engine, const RestoreStartRequest& request) {
  if (auto clean = check_owner_path(request.source); !clean) return core::fail(std::move(clean.error()));
  core::Result<SavedConnection> resolved = resolve_open_connection(engine, request.conn, restore_not_open_text);
  if (!resolved) return core::fail(std::move(resolved.error()));
  const SavedConnection& connection = *resolved;
  if (auto refusal = restore_unavailable(engine, request.conn, connection)) return core::fail(std::move(*refusal));
  if (!request.understood) {
    return core::fail(other("Confirm the restore first")
                          .with_hint(restore_confirmation(connection.env, "", "").description));
  }
  if (!request.source.starts_with('/')) return core::fail(other("The backup to restore must be an absolute path"));
  const fs::path source(request.source);
  struct stat status {};
  if (::lstat(source.c_str(), &status) != 0) {
    if (errno == ENOENT) return core::fail(core::VeskError(core::ErrorKind::NotFound, "The backup file was not found"));
    return core::fail(core::VeskError::other_with_detail("The backup file could not be read",
                                                         std::error_code(errno, std::system_category())));
  }
  if (S_ISLNK(status.st_mode)) return core::fail(other("The backup is a link: pick the file itself"));
  if (!S_ISREG(status.st_mode)) return core::fail(other("The backup is not a file"));
  if (is_same_database_file(connection, source)) {
    return core::fail(other("Pick a different file: the backup is the database itself"));
  }
  if (connection.engine == core::EngineKind::Sqlite) {
    if (!connection.file || !is_regular_file_at(*connection.file)) {
      return core::fail(core::VeskError(core::ErrorKind::NotFound, "The database file was not found"));
    }
    if (auto refusal = check_sqlite_backup_file(source)) return core::fail(std::move(*refusal));
  }
  core::Result<SavedSecrets> secrets = read_saved_secret(*engine.store, connection.id, std::nullopt, connection.engine);
  if (!secrets) return core::fail(std::move(secrets.error()));
  core::Result<ToolCommand> command =
      build_restore_command(connection, secrets->password, source, connect_timeout_setting(engine));
  if (!command) return core::fail(std::move(command.error()));
  return PreparedRestore{std::move(*command), source, connection.id, connection.name, std::move(secrets->password)};
}

base::Async<void> run_restore_job(EngineContext engine, PreparedRestore restore, JobHandle job) {
  JobRegistry& jobs = *engine->jobs;
  const std::string tool = fs::path(restore.command.command.program).filename().string();
  const std::string source_text = restore.source.string();
  job_push_payload(jobs, job.id(),
                   started_payload("restore", tool, source_text, fmt::format("Restoring {}...", restore.name)));
  ToolRun run{std::move(restore.command), std::nullopt, restore.password};
  core::Result<ToolOutcome> outcome = co_await supervise_tool(std::move(run), job);
  const bool stopped = !outcome && outcome.error().kind == core::ErrorKind::Cancelled;
  if (outcome || stopped) {
    // Whatever the tool got through may have changed the database: nothing
    // cached of it holds any more.
    for (std::uint64_t handle : handles_of_connection(*engine, restore.connection_id)) {
      bump_catalog_version(*engine, handle);
      rearm_relock_timer(engine, handle);
    }
  }
  if (stopped) {
    job_push_payload(jobs, job.id(), cancelled_exit_payload(tool));
    jobs.post(job.id(), JobOutcome::cancelled());
    co_return;
  }
  if (!outcome) {
    jobs.post(job.id(), JobOutcome::failed(std::move(outcome.error())));
    co_return;
  }
  job_push_payload(jobs, job.id(), exit_payload(*outcome));
  if (outcome->status != "success") {
    jobs.post(job.id(), JobOutcome::failed(tool_failure_error("restore", *outcome)));
    co_return;
  }
  job_push_payload(jobs, job.id(),
                   done_payload("restore", "Restored. Refresh the tables to see the result.", source_text, std::nullopt));
  jobs.post(job.id(), JobOutcome::completed());
  // The job has ended first, so the front end sees its end before the new
  // catalog; the refresh's own outcome is not reported.
  (void)co_await base::with_timeout(catalog_refresh_limit, refresh_catalog(engine, restore.connection_id));
}

}  // namespace

RestoreConfirmation restore_confirmation(Environment environment, std::string_view backup_name,
                                         std::string_view database_name) {
  const bool production = environment == Environment::Prod;
  RestoreConfirmation out;
  out.title = fmt::format("Restore {} into {}?", backup_name, database_name);
  out.description = production ? "This is production. Tables in the backup replace the ones there now, and the "
                                 "change cannot be undone here."
                               : "Tables in the backup replace the ones there now. Back up first if you may want them.";
  out.ok_text = "Restore";
  out.production = production;
  return out;
}

core::Result<RestoreConfirmation> restore_prompt(const EngineState& engine, std::uint64_t conn,
                                                 std::string_view source) {
  if (auto clean = check_owner_path(source); !clean) return core::fail(std::move(clean.error()));
  core::Result<SavedConnection> resolved = resolve_open_connection(engine, conn, restore_not_open_text);
  if (!resolved) return core::fail(std::move(resolved.error()));
  // The owner is asked only about a restore that would start: the start's
  // own checks run here, and their refusals keep their words.
  core::Result<PreparedRestore> checked = prepare_restore(engine, RestoreStartRequest{conn, std::string(source), true});
  if (!checked) return core::fail(std::move(checked.error()));
  return restore_confirmation(resolved->env, path_file_name(fs::path(source)), database_name_of(*resolved));
}

bool is_sql_script_name(const fs::path& source) {
  const std::string name = path_file_name(source);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension.size() == 3 && (extension[0] | 0x20) == 's' && (extension[1] | 0x20) == 'q' &&
         (extension[2] | 0x20) == 'l';
}

core::Result<ToolCommand> build_restore_command(const SavedConnection& connection,
                                                const std::optional<std::string>& password, const fs::path& source,
                                                std::uint32_t timeout_secs) {
  // A tool reads its arguments and environment only up to a NUL.
  if (auto setting = saved_connection_nul_setting(connection)) return core::fail(core::nul_setting_use_refusal(*setting));
  if (password && core::holds_nul(*password)) return core::fail(core::nul_setting_use_refusal("password"));
  ToolCommand out;
  base::ChildCommand& command = out.command;
  const std::string port = std::to_string(tool_port(connection));
  auto find = [&](std::string_view tool) -> core::Result<void> {
    const std::optional<fs::path> program = find_backup_tool(tool);
    if (!program) return core::fail(other(fmt::format("{} was not found", tool)));
    command.program = program->string();
    return {};
  };
  switch (connection.engine) {
    case core::EngineKind::Sqlite: {
      if (auto found = find("sqlite3"); !found) return core::fail(std::move(found.error()));
      if (!connection.file) return core::fail(other("This connection has no file"));
      auto quoted = quote_sqlite_path(source.string());
      if (!quoted) return core::fail(other(std::move(quoted.error())));
      command.args = {"-batch", "-init", "/dev/null", sqlite_file_argument(*connection.file), ".restore " + *quoted};
      return out;
    }
    case core::EngineKind::MySql: {
      if (auto found = find("mysql"); !found) return core::fail(std::move(found.error()));
      command.args = {"--host", tool_host(connection), "--port", port, "--user", connection.username};
      add_mysql_tls_args(command, connection);
      command.args.push_back(fmt::format("--connect-timeout={}", timeout_secs));
      if (!connection.database || connection.database->empty()) {
        return core::fail(other("Pick a database on this connection first"));
      }
      if (mysql_has_sandbox(command.program)) command.args.push_back("--sandbox");
      command.args.push_back("--");
      command.args.push_back(*connection.database);
      auto opened = open_restore_source(source);
      if (!opened) return core::fail(std::move(opened.error()));
      out.input = std::move(*opened);
      if (password) command.env.emplace_back("MYSQL_PWD", *password);
      return out;
    }
    case core::EngineKind::Postgres: {
      auto database = pg_tool_database_name(connection);
      if (!database) return core::fail(other(std::move(database.error())));
      const std::string host = tool_host(connection);
      // The tools open what they are given by path: the path goes through a
      // descriptor of the file that was checked, never the text again.
      auto opened = open_restore_source(source);
      if (!opened) return core::fail(std::move(opened.error()));
      out.held = std::move(*opened);
      const std::string held_path = fmt::format("/proc/{}/fd/{}", ::getpid(), out.held.get());
      if (is_sql_script_name(source)) {
        if (auto found = find("psql"); !found) return core::fail(std::move(found.error()));
        command.args = {"-X",     "--no-password", "--set",      "ON_ERROR_STOP=1", "--single-transaction",
                        "--host", host,            "--port",     port,              "--username",
                        connection.username,       "--file",     held_path,         "--dbname",
                        *database};
      } else {
        if (auto found = find("pg_restore"); !found) return core::fail(std::move(found.error()));
        command.args = {"--clean", "--if-exists", "--no-owner", "--single-transaction",
                        "--no-password", "--host", host, "--port", port, "--username", connection.username,
                        "--dbname", *database, held_path};
      }
      set_pg_tls_env(command, connection);
      set_pg_login_env(command, password, timeout_secs);
      command.env.emplace_back("PGOPTIONS", "-c lock_timeout=10s");
      return out;
    }
  }
  return core::fail(other("This connection cannot be restored"));
}

base::Async<core::Result<std::uint64_t>> start_restore(EngineContext engine, RestoreStartRequest request) {
  auto prepare = [engine, request]() -> core::Result<PreparedRestore> {
    try {
      return prepare_restore(*engine, request);
    } catch (...) {
      return core::fail(core::VeskError::other("The request failed unexpectedly"));
    }
  };
  core::Result<PreparedRestore> prepared = co_await base::run_blocking(std::move(prepare));
  if (!prepared) co_return core::fail(std::move(prepared.error()));
  core::Result<JobHandle> job = register_backup_job(*engine, JobKind::Tag::Restore, prepared->connection_id);
  if (!job) co_return core::fail(std::move(job.error()));
  rearm_relock_timer(engine, request.conn);
  const std::uint64_t job_id = job->id();
  boost::asio::any_io_executor executor = engine->executor;
  (void)base::spawn(executor, run_restore_job(std::move(engine), std::move(*prepared), std::move(*job)));
  co_return job_id;
}

}  // namespace vesk::engine
