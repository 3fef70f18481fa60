#include "engine/transfer/backup_run.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/async/task.h"
#include "base/fs/private_files.h"
#include "base/fs/sync_file.h"
#include "base/fs/unique_fd.h"
#include "base/runtime/run_blocking.h"
#include "core/engine/connection_nul_setting.h"
#include "engine/connections/connect_settings.h"
#include "engine/owner_files/atomic_save.h"
#include "engine/owner_files/owner_path.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/stale_parts.h"
#include "engine/owner_files/started_parts.h"
#include "engine/store/connection_rows.h"
#include "engine/store/store.h"
#include "engine/transfer/tool_run.h"

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_backup_file_counter{0};

// "`a`, `b` and `c`", the first 20 names and how many more.
std::string name_list(const std::vector<std::string>& names) {
  constexpr std::size_t shown = 20;
  std::string out;
  const std::size_t count = std::min(names.size(), shown);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += i + 1 == count && names.size() <= shown ? " and " : ", ";
    out += '`' + names[i] + '`';
  }
  if (names.size() > shown) out += fmt::format(" and {} more", names.size() - shown);
  return out;
}

core::VeskError other(std::string message) { return core::VeskError::other(std::move(message)); }

// The sqlite3 shell turns every path it is given into text again, links
// resolved (a path through the held folder included), and opens that text:
// a link switched in the owner's folder would still steer it. It writes into
// a private part folder of the data folder instead (owner-only, checked at
// start, so its text path holds), and the finished backup is moved into the
// held folder by descriptor.
struct StagingFolder {
  base::HeldFolder data;
  std::string name;  // the part folder's name in `data`
  base::HeldFolder folder;
  fs::path file;     // the backup's path inside the part folder, as text

  StagingFolder() = default;
  StagingFolder(StagingFolder&&) noexcept = default;
  StagingFolder& operator=(StagingFolder&&) noexcept = default;
  ~StagingFolder() {
    folder = base::HeldFolder();
    if (data) (void)data.remove_tree(name);
  }
};

constexpr std::string_view kStagedFile = "backup";

core::Result<StagingFolder> make_staging_folder(const fs::path& data_folder) {
  StagingFolder out;
  auto data = base::HeldFolder::open(data_folder);
  if (!data) return core::fail(core::VeskError::other_with_detail("The file could not be created", data.error()));
  const std::string name = temp_save_name(backup_part_name, g_backup_file_counter.fetch_add(1));
  if (std::error_code ec = data->make_folder(name, base::kOwnerOnlyFolder)) {
    return core::fail(core::VeskError::other_with_detail("The file could not be created", ec));
  }
  out.data = std::move(*data);
  out.name = name;
  auto folder = out.data.open_folder(name);
  if (!folder) return core::fail(core::VeskError::other_with_detail("The file could not be created", folder.error()));
  out.folder = std::move(*folder);
  out.file = data_folder / name / kStagedFile;
  return out;
}

// The staged backup becomes the temporary file in the held folder: moved
// when both are on one file system, else copied.
core::Result<void> take_staged_backup(const StagingFolder& staging, const base::HeldFolder& folder,
                                      const std::string& temp) {
  const std::string staged(kStagedFile);
  if (::renameat(staging.folder.fd(), staged.c_str(), folder.fd(), temp.c_str()) == 0) return {};
  // Nothing written: the temporary file stays as it was made, empty, as
  // with the other tools.
  if (errno == ENOENT) return {};
  if (errno != EXDEV) {
    return core::fail(core::VeskError::other_with_detail("The backup could not be saved",
                                                         std::error_code(errno, std::system_category())));
  }
  auto from = staging.folder.open_file(staged, O_RDONLY);
  auto to = folder.open_file(temp, O_WRONLY | O_TRUNC);
  std::error_code ec = !from ? from.error() : !to ? to.error() : copy_file_content(from->get(), to->get());
  if (ec) return core::fail(core::VeskError::other_with_detail("The backup could not be saved", ec));
  return {};
}

// Everything the job needs once the request's checks have passed.
struct PreparedBackup {
  ToolCommand command;
  // The checked folder, the temporary file's name in it and the
  // destination's; the dump program reaches the temporary file through the
  // folder's descriptor.
  base::HeldFolder folder;
  std::string temp;
  std::string file_name;
  fs::path destination;
  std::string connection_id;
  std::string name;
  std::optional<std::string> password;
  bool overwrite = false;
  std::optional<StagingFolder> staging;  // SQLite only
  std::string database;
  // What the job says it left out, pushed as notices when it starts.
  std::vector<std::string> notices;
  // Where the temporary file is remembered, so that the next start finds it
  // if this process is killed before the file is renamed or removed.
  std::string part_record;
};

core::Result<PreparedBackup> prepare_backup(const EngineState& engine, const BackupStartRequest& request) {
  if (auto clean = check_owner_path(request.dest); !clean) return core::fail(std::move(clean.error()));
  core::Result<SavedConnection> resolved = resolve_open_connection(engine, request.conn, backup_not_open_text);
  if (!resolved) return core::fail(std::move(resolved.error()));
  const SavedConnection& connection = *resolved;
  if (auto reason = backup_tool_unavailable(connection.ssh.has_value(), connection.ssm.has_value(),
                                            connection.engine, false)) {
    return core::fail(other("Back up is off: " + *reason));
  }
  const fs::path dest(request.dest);
  const std::optional<SavePathParts> parts = split_save_path(dest);
  if (!parts) return core::fail(other("The path needs a file name"));
  if (!request.dest.starts_with('/')) return core::fail(other("The path to save to must be absolute"));
  // A backup never lands in the program's own data folder or a place the
  // system starts programs from, even when replacing was allowed.
  if (auto checked = check_save_path(dest, "", protected_save_folders(engine.store->path())); !checked) {
    return core::fail(std::move(checked.error()));
  }
  if (connection.engine == core::EngineKind::Sqlite) {
    if (!connection.file || !is_regular_file_at(*connection.file)) {
      return core::fail(core::VeskError(core::ErrorKind::NotFound, "The database file was not found"));
    }
    if (is_same_database_file(connection, dest)) {
      return core::fail(other("Pick a different file: a backup cannot replace the database itself"));
    }
  }
  core::Result<SavedSecrets> secrets = read_saved_secret(*engine.store, connection.id, std::nullopt, connection.engine);
  if (!secrets) return core::fail(std::move(secrets.error()));

  const fs::path target = parts->folder / parts->file_name;
  const std::string file_name = file_name_text(parts->file_name);
  Store& store = *engine.store;
  std::string part_record;
  core::Result<NewSaveFile> created = create_new_file(target, file_name, request.overwrite,
                                                      g_backup_file_counter.fetch_add(1),
                                                      protected_save_folders(engine.store->path()),
                                                      recording_part(store, part_record));
  if (!created) {
    forget_started_part(store, part_record);
    return core::fail(std::move(created.error()));
  }
  created->fd.reset();
  auto discard = [&] {
    (void)created->folder.remove(created->temp);
    forget_started_part(store, part_record);
  };
  std::optional<StagingFolder> staging;
  fs::path output = created->folder.path_of(created->temp);
  if (connection.engine == core::EngineKind::Sqlite) {
    core::Result<StagingFolder> made = make_staging_folder(engine.store->path().parent_path());
    if (!made) {
      discard();
      return core::fail(std::move(made.error()));
    }
    staging.emplace(std::move(*made));
    output = staging->file;
  }
  core::Result<ToolCommand> command =
      build_backup_command(connection, secrets->password, output, connect_timeout_setting(engine));
  if (!command) {
    discard();
    return core::fail(std::move(command.error()));
  }
  PreparedBackup out;
  out.command = std::move(*command);
  out.folder = std::move(created->folder);
  out.temp = std::move(created->temp);
  out.file_name = std::move(created->name);
  out.destination = target;
  out.connection_id = connection.id;
  out.name = connection.name;
  out.password = std::move(secrets->password);
  out.overwrite = request.overwrite;
  out.staging = std::move(staging);
  out.database = connection.database.value_or("");
  out.part_record = std::move(part_record);
  if (connection.engine == core::EngineKind::MySql) {
    const bool history_option = tool_help_lists(out.command.command.program, "--dump-history");
    std::optional<DumpCoverage> coverage;
    if (out.command.sessions) coverage = read_dump_coverage(*out.command.sessions, out.database);
    out.notices = apply_dump_coverage(out.command.command, coverage ? &*coverage : nullptr, history_option);
  }
  return out;
}

base::Async<void> run_backup_job(EngineContext engine, PreparedBackup backup, JobHandle job) {
  JobRegistry& jobs = *engine->jobs;
  const std::string tool = fs::path(backup.command.command.program).filename().string();
  const std::string dest_text = backup.destination.string();
  job_push_payload(jobs, job.id(),
                   started_payload("backup", tool, dest_text, fmt::format("Backing up {}...", backup.name)));
  for (const std::string& notice : backup.notices) {
    job_push_payload(jobs, job.id(), base::json::Object{{"type", "notice"}, {"message", notice}});
  }
  auto watch = std::make_shared<ToolWatchState>();
  const std::optional<ToolSessionPlan> plan = backup.command.sessions;
  ToolRun run{std::move(backup.command),
              backup.staging ? backup.staging->file : backup.folder.path_of(backup.temp), backup.password};
  if (plan) watch_tool_sessions_of(run, *plan, watch);
  core::Result<ToolOutcome> outcome = co_await supervise_tool(std::move(run), job);
  std::optional<core::VeskError> failure;
  std::optional<std::uint64_t> size;
  if (!outcome) {
    if (outcome.error().kind == core::ErrorKind::Cancelled) {
      job_push_payload(jobs, job.id(), cancelled_exit_payload(tool));
      (void)backup.folder.remove(backup.temp);
      backup.staging.reset();
      co_await forget_started_part_async(engine->store, std::move(backup.part_record));
      jobs.post(job.id(), JobOutcome::cancelled());
      co_return;
    }
    failure = std::move(outcome.error());
  } else {
    job_push_payload(jobs, job.id(), exit_payload(*outcome));
    if (outcome->status != "success") {
      failure = tool_run_failure("backup", *outcome, *watch);
    } else {
      auto finish = [&backup]() -> core::Result<std::uint64_t> {
        try {
          if (backup.staging) {
            if (auto taken = take_staged_backup(*backup.staging, backup.folder, backup.temp); !taken) {
              return core::fail(std::move(taken.error()));
            }
          }
          return finish_backup_file(backup.folder, backup.temp, backup.file_name, backup.overwrite);
        } catch (...) {
          return core::fail(core::VeskError::other("The backup could not be saved"));
        }
      };
      core::Result<std::uint64_t> finished = co_await base::run_blocking(std::move(finish));
      if (finished) {
        size = *finished;
      } else {
        failure = std::move(finished.error());
      }
    }
  }
  (void)backup.folder.remove(backup.temp);
  backup.staging.reset();
  co_await forget_started_part_async(engine->store, std::move(backup.part_record));
  if (failure) {
    jobs.post(job.id(), JobOutcome::failed(std::move(*failure)));
    co_return;
  }
  job_push_payload(jobs, job.id(),
                   done_payload("backup", fmt::format("Saved the backup as {}.", path_file_name(backup.destination)),
                                dest_text, size));
  jobs.post(job.id(), JobOutcome::completed());
}

}  // namespace

core::Result<ToolCommand> build_backup_command(const SavedConnection& connection,
                                               const std::optional<std::string>& password, const fs::path& temp,
                                               std::uint32_t timeout_secs) {
  // A tool reads its arguments and environment only up to a NUL.
  if (auto setting = saved_connection_nul_setting(connection)) return core::fail(core::nul_setting_use_refusal(*setting));
  if (password && core::holds_nul(*password)) return core::fail(core::nul_setting_use_refusal("password"));
  const std::string_view tool = backup_tool_name(connection.engine);
  const std::optional<fs::path> program = find_backup_tool(tool);
  if (!program) return core::fail(other(fmt::format("{} was not found", tool)));
  ToolCommand out;
  base::ChildCommand& command = out.command;
  command.program = program->string();
  const std::string port = std::to_string(tool_port(connection));
  switch (connection.engine) {
    case core::EngineKind::Postgres: {
      auto database = pg_tool_database_name(connection);
      if (!database) return core::fail(other(std::move(database.error())));
      command.args = {"--format=custom", "--no-password", "--host",  tool_host(connection), "--port", port,
                      "--username",      connection.username, "--file", temp.string(), "--dbname", *database};
      // pg_dump's first step locks every table it dumps; a lock another
      // session holds fails the backup after the limit instead of freezing it.
      command.args.insert(command.args.begin() + 2,
                          fmt::format("--lock-wait-timeout={}s", tool_lock_wait_limit_secs));
      set_pg_tls_env(command, connection);
      set_pg_login_env(command, password, timeout_secs);
      const std::string name = tool_session_name("backup");
      out.sessions = tool_session_plan(connection, password, timeout_secs, name, std::nullopt);
      command.env.emplace_back("PGAPPNAME", name);
      break;
    }
    case core::EngineKind::MySql: {
      if (!connection.database || connection.database->empty()) {
        return core::fail(other("Pick a database on this connection first"));
      }
      // A row may be as large as the server allows a packet to be; 1G is the
      // tool's own maximum.
      command.args = {"--single-transaction", "--routines", "--triggers", "--max-allowed-packet=1G",
                      "--host", tool_host(connection), "--port", port, "--user", connection.username};
      add_mysql_tls_args(command, connection);
      // mysqldump takes no setup statement: its session is found by the
      // client port of its connection.
      out.sessions = tool_session_plan(connection, password, timeout_secs, "", tool_port(connection));
      command.args.push_back("--result-file=" + temp.string());
      command.args.push_back("--");
      command.args.push_back(*connection.database);
      if (password) command.env.emplace_back("MYSQL_PWD", *password);
      break;
    }
    case core::EngineKind::Sqlite: {
      if (!connection.file) return core::fail(other("This connection has no file"));
      auto quoted = quote_sqlite_path(temp.string());
      if (!quoted) return core::fail(other(std::move(quoted.error())));
      command.args = {"-batch", "-init", "/dev/null", sqlite_file_argument(*connection.file), ".backup " + *quoted};
      break;
    }
  }
  return out;
}

core::Result<std::uint64_t> finish_backup_file(const base::HeldFolder& folder, const std::string& temp,
                                               const std::string& name, bool overwrite) {
  std::uint64_t size = 0;
  if (auto file = folder.open_file(temp, O_RDONLY); file) {
    struct stat status {};
    if (::fstat(file->get(), &status) == 0) size = static_cast<std::uint64_t>(status.st_size);
    // A backup stays private, whatever mode the tool gave the file it made.
    (void)::fchmod(file->get(), base::kOwnerOnlyFile);
    // The backup must be on the disk before its name says it is complete.
    (void)base::sync_file(file->get());
  }
  auto placed = put_file_in_place(folder, temp, folder, name, overwrite, "The backup could not be saved");
  if (!placed) return core::fail(std::move(placed.error()));
  folder.sync();
  return size;
}

std::vector<std::string> apply_dump_coverage(base::ChildCommand& command, const DumpCoverage* coverage,
                                             bool dump_history_option) {
  std::vector<std::string> extra;
  std::vector<std::string> notices;
  if (!coverage) {
    notices.emplace_back("The backup leaves out the database's events and the history of its system-versioned "
                         "tables: they could not be looked up.");
  } else {
    if (coverage->events_readable) {
      extra.emplace_back("--events");
    } else {
      notices.emplace_back("The backup leaves out the database's events: this user may not read them (it needs "
                           "the EVENT privilege).");
    }
    std::vector<std::string> by_transaction;
    std::vector<std::string> all;
    for (const VersionedTable& table : coverage->versioned_tables) {
      all.push_back(table.name);
      if (!table.timestamp_history) by_transaction.push_back(table.name);
    }
    if (!all.empty()) {
      if (!dump_history_option) {
        notices.push_back("The backup keeps only the current rows of " + name_list(all) +
                          ": this mysqldump cannot dump the history of system-versioned tables.");
      } else if (!by_transaction.empty()) {
        // One table versioned by transaction id fails --dump-history for
        // the whole database.
        notices.push_back("The backup keeps only the current rows of " + name_list(all) + ": " +
                          name_list(by_transaction) +
                          (by_transaction.size() == 1 ? " keeps" : " keep") +
                          " its history by transaction, which mysqldump cannot dump.");
      } else {
        extra.emplace_back("--dump-history");
      }
    }
  }
  auto at = std::find_if(command.args.begin(), command.args.end(),
                         [](const std::string& arg) { return arg.starts_with("--host"); });
  command.args.insert(at, extra.begin(), extra.end());
  return notices;
}

void sweep_backup_parts(const fs::path& data_folder) {
  if (auto data = base::HeldFolder::open(data_folder)) sweep_stale_parts(*data, backup_part_name);
}

base::Async<core::Result<std::uint64_t>> start_backup(EngineContext engine, BackupStartRequest request) {
  auto prepare = [engine, request]() -> core::Result<PreparedBackup> {
    try {
      return prepare_backup(*engine, request);
    } catch (...) {
      return core::fail(core::VeskError::other("The file could not be created"));
    }
  };
  core::Result<PreparedBackup> prepared = co_await base::run_blocking(std::move(prepare));
  if (!prepared) co_return core::fail(std::move(prepared.error()));
  core::Result<JobHandle> job = register_backup_job(*engine, JobKind::Tag::Backup, prepared->connection_id);
  if (!job) {
    (void)prepared->folder.remove(prepared->temp);
    co_await forget_started_part_async(engine->store, std::move(prepared->part_record));
    co_return core::fail(std::move(job.error()));
  }
  const std::uint64_t job_id = job->id();
  boost::asio::any_io_executor executor = engine->executor;
  (void)base::spawn(executor, run_backup_job(std::move(engine), std::move(*prepared), std::move(*job)));
  co_return job_id;
}

}  // namespace vesk::engine
