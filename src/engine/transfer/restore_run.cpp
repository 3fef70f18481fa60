/*
 * Puts a backup back into a connected database by running that engine's own command line tool:
 * sqlite3, mysql, psql or pg_restore. A request is first prepared on a blocking thread, where the
 * connection, the file and open transactions are checked and the tool's command is built, so a
 * refusal there comes before a job exists. The prepared values then move into a job coroutine that
 * supervises the tool, reports its progress and posts one outcome. The prompt shown to the owner
 * runs the same preparation and throws its result away. Scripts are also read directly, to refuse
 * one that is cut short and to name the table a stopped MariaDB restore had reached.
 */
#include "engine/transfer/restore_run.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/task.h"
#include "base/fs/unique_fd.h"
#include "base/json/value.h"
#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "core/engine/connection_nul_setting.h"
#include "engine/connections/connect_settings.h"
#include "engine/connection_import/open_file_nofollow.h"
#include "engine/owner_files/owner_path.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/runs/tab_transactions.h"
#include "engine/store/connection_rows.h"
#include "engine/transfer/tool_run.h"

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

// Bounds the catalog refresh that follows a finished restore, so a slow server cannot keep the
// job's coroutine alive for longer.
constexpr auto catalog_refresh_limit = std::chrono::seconds(10);

core::VeskError other(std::string message) { return core::VeskError::other(std::move(message)); }

// The user named in the confirmation as the new owner. Other engines give none, which leaves the
// ownership sentence out of the text.
std::optional<std::string_view> restored_owner(const SavedConnection& connection) {
  if (connection.engine != core::EngineKind::Postgres) return std::nullopt;
  return connection.username;
}

// The name put in the confirmation's title: the file path for SQLite, the database name otherwise,
// and empty when the connection has neither.
std::string database_name_of(const SavedConnection& connection) {
  if (connection.engine == core::EngineKind::Sqlite) return connection.file.value_or("");
  return connection.database.value_or("");
}

// The file's first bytes (a tar header's worth), read without moving the
// descriptor's offset, which a tool reading it would share.
std::string read_head(int fd) {
  // 512 bytes reach past the tar magic at offset 257 and also hold the opening comment lines of a
  // dump script, so one read serves both tests.
  std::string head(512, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop, and the caller gets the bytes read so far. A
    // short read only advances got, and the next round asks for the rest.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

// The file's last bytes, as above.
std::string read_tail(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  constexpr off_t tail_size = 4096;
  // A file of 10000 bytes is read from 5904 on, one of 3000 bytes from 0. The first line of the
  // tail may therefore be the end of a longer line, which does no harm because the tail is
  // searched from its last line upwards.
  const off_t from = status.st_size > tail_size ? status.st_size - tail_size : 0;
  std::string tail(static_cast<std::size_t>(status.st_size - from), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  tail.resize(got);
  return tail;
}

// Must run before the tool is started, since its hint promises that nothing was restored. It reads
// through pread, so a descriptor later handed to mysql as input still stands at the script's first
// byte.
core::Result<void> check_script_complete(int fd) {
  if (auto refusal = cut_script_refusal(read_head(fd), read_tail(fd))) {
    return core::fail(other(std::move(*refusal)).with_hint("Nothing was restored. Pick a complete backup."));
  }
  return {};
}

// The script line mysql's last error names ("ERROR 1064 (42000) at line
// 178: ..."), if it names one.
std::optional<std::uint64_t> mysql_error_line_number(std::string_view error_text) {
  // The search runs from the last "ERROR " and stays on that line: an " at line " after the next
  // newline belongs to other output. The number starts 9 characters on, the length of " at line ",
  // so the text above gives 178. No digits, or a number too large for 64 bits, gives none.
  const std::size_t error = error_text.rfind("ERROR ");
  if (error == std::string_view::npos) return std::nullopt;
  const std::size_t at = error_text.find(" at line ", error);
  const std::size_t end = error_text.find('\n', error);
  if (at == std::string_view::npos || (end != std::string_view::npos && at > end)) return std::nullopt;
  std::uint64_t line = 0;
  const char* first = error_text.data() + at + 9;
  const auto parsed = std::from_chars(first, error_text.data() + error_text.size(), line);
  if (parsed.ec != std::errc() || parsed.ptr == first) return std::nullopt;
  return line;
}

// All that the job needs, held by value, because the request and the saved connection are gone by
// the time the coroutine runs. It is filled by position in prepare_restore, so a field added or
// moved here must be added or moved there too.
struct PreparedRestore {
  core::EngineKind engine = core::EngineKind::Postgres;
  ToolCommand command;
  fs::path source;
  std::string connection_id;
  std::string name;
  std::optional<std::string> password;
  std::uint64_t conn = 0;
  // The tabs whose transactions the owner agreed to end first.
  std::vector<TabKey> ending;
};

// The app's own tabs holding a transaction on the database the restore
// replaces: its DROP and CREATE statements would wait behind their locks.
std::vector<TabKey> tabs_blocking_restore(const EngineState& engine, const SavedConnection& connection) {
  std::vector<std::uint64_t> handles;
  for (std::uint64_t handle : handles_of_connection(engine, connection.id)) {
    // A handle with no known open database counts as a match, to be on the careful side. With a
    // connection saved on "shop", a handle opened on "logs" is left out, and its transactions are
    // neither refused nor ended.
    const std::optional<OpenSessionDatabase> open = open_session_database(engine, handle);
    if (!open || open->database.value_or("") == connection.database.value_or("")) handles.push_back(handle);
  }
  return tabs_in_transaction(engine, handles);
}

// Expects a count of at least one; the caller asks only when the list is not empty. The Conflict
// kind sets this refusal apart from the plain ones, as it can be answered by confirming that the
// transactions may end.
core::VeskError open_transactions_refusal(std::size_t count) {
  std::string message = count == 1 ? "A query tab holds an open transaction on this database; the restore would "
                                     "wait for it"
                                   : fmt::format("{} query tabs hold an open transaction on this database; the "
                                                 "restore would wait for them",
                                                 count);
  return core::VeskError(core::ErrorKind::Conflict, std::move(message))
      .with_hint("Commit or roll back first, or confirm ending those transactions (their changes are lost).");
}

// The backup file, opened once (a final link refused, only a regular file).
core::Result<base::UniqueFd> open_restore_source(const fs::path& source) {
  using connection_import::OpenFailure;
  // The descriptor returned here is the one whose content is checked and which the tool then
  // reads, so replacing the file at that path afterwards does not change what gets restored.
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

// Does every check that can refuse a restore before a job exists, and builds the command last. It
// blocks on the file system and the store, so start_restore calls it through run_blocking. No
// transaction is ended here: the tabs concerned are only listed in the result.
core::Result<PreparedRestore> prepare_restore(const EngineState& engine, const RestoreStartRequest& request) {
  if (auto clean = check_owner_path(request.source); !clean) return core::fail(std::move(clean.error()));
  core::Result<SavedConnection> resolved = resolve_open_connection(engine, request.conn, restore_not_open_text);
  if (!resolved) return core::fail(std::move(resolved.error()));
  const SavedConnection& connection = *resolved;
  if (auto refusal = restore_unavailable(engine, request.conn, connection)) return core::fail(std::move(*refusal));
  if (!request.understood) {
    // Only the description is used as the hint, so the two names that would go into the title are
    // left empty.
    return core::fail(other("Confirm the restore first")
                          .with_hint(restore_confirmation(connection.env, "", "", restored_owner(connection)).description));
  }
  // A relative path would be resolved against the app's working directory, which the owner does
  // not see.
  if (!request.source.starts_with('/')) return core::fail(other("The backup to restore must be an absolute path"));
  const fs::path source(request.source);
  struct stat status {};
  // lstat reports on a link itself, where stat would follow it and the link test below could never
  // be true.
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
  // SQLite needs its target file to exist already: a missing one is reported here as NotFound
  // instead of being left to the tool, which creates a database file that is not there.
  if (connection.engine == core::EngineKind::Sqlite) {
    if (!connection.file || !is_regular_file_at(*connection.file)) {
      return core::fail(core::VeskError(core::ErrorKind::NotFound, "The database file was not found"));
    }
    if (auto refusal = check_sqlite_backup_file(source)) return core::fail(std::move(*refusal));
  }
  std::vector<TabKey> blocking;
  // For SQLite the list stays empty, so start_restore has no transactions to end. For the others a
  // non-empty list gets past this point only when the request agreed to end them.
  if (connection.engine != core::EngineKind::Sqlite) {
    blocking = tabs_blocking_restore(engine, connection);
    if (!blocking.empty() && !request.end_transactions) return core::fail(open_transactions_refusal(blocking.size()));
  }
  core::Result<SavedSecrets> secrets = read_saved_secret(*engine.store, connection.id, std::nullopt, connection.engine);
  if (!secrets) return core::fail(std::move(secrets.error()));
  core::Result<ToolCommand> command =
      build_restore_command(connection, secrets->password, source, connect_timeout_setting(engine));
  if (!command) return core::fail(std::move(command.error()));
  return PreparedRestore{connection.engine, std::move(*command), source, connection.id, connection.name,
                         std::move(secrets->password), request.conn, std::move(blocking)};
}

// Each way out posts one outcome, and the payloads about the run are pushed before it. The values
// taken from restore.command at the top must be read before the command is moved into the run.
base::Async<void> run_restore_job(EngineContext engine, PreparedRestore restore, JobHandle job) {
  JobRegistry& jobs = *engine->jobs;
  const std::string tool = fs::path(restore.command.command.program).filename().string();
  const std::string source_text = restore.source.string();
  job_push_payload(jobs, job.id(),
                   started_payload("restore", tool, source_text, fmt::format("Restoring {}...", restore.name)));
  // Shared between the session watch and this coroutine, which reads it again after the tool has
  // ended to word a failure.
  auto watch = std::make_shared<ToolWatchState>();
  const std::optional<ToolSessionPlan> plan = restore.command.sessions;
  // mysql shares the script's file offset with this copy, which tells how
  // far it had read when it ended.
  base::UniqueFd position;
  if (restore.engine == core::EngineKind::MySql && restore.command.input) {
    position = base::UniqueFd(::dup(restore.command.input.get()));
  }
  ToolRun run{std::move(restore.command), std::nullopt, restore.password};
  if (plan) watch_tool_sessions_of(run, *plan, watch);
  core::Result<ToolOutcome> outcome = co_await supervise_tool(std::move(run), job);
  // A stop by the owner arrives as an error of kind Cancelled, not as an outcome, so it has to be
  // told apart from the other errors first.
  const bool stopped = !outcome && outcome.error().kind == core::ErrorKind::Cancelled;
  if (outcome || stopped) {
    // Whatever the tool got through may have changed the database: nothing
    // cached of it holds any more.
    for (std::uint64_t handle : handles_of_connection(*engine, restore.connection_id)) {
      bump_catalog_version(*engine, handle);
      rearm_relock_timer(engine, handle);
    }
  }
  // A MariaDB script's statements commit one by one (DDL commits too), so
  // a restore that did not finish leaves what ran before its end.
  auto partly = [&](std::optional<std::uint64_t> line) -> base::Async<std::optional<std::string>> {
    // Only a MySQL or MariaDB restore with a script as input has a position. The PostgreSQL tools
    // run in a single transaction, so an unfinished restore there is rolled back and needs no such
    // text.
    if (!position) co_return std::nullopt;
    std::optional<std::uint64_t> offset;
    if (!line) {
      // A seek by 0 from the current place moves nothing and returns the offset. It is used only
      // when the error named no line, because the client reads its input in blocks and may be
      // ahead of the statement it was running.
      const off_t read_to = ::lseek(position.get(), 0, SEEK_CUR);
      if (read_to >= 0) offset = static_cast<std::uint64_t>(read_to);
    }
    const int fd = position.get();
    // Scanning a large script would hold up the event loop, so it goes to a blocking thread. The
    // number of the descriptor is copied, while position stays open in the coroutine's frame until
    // the scan is back. An exception becomes none, which still gives the general sentence about a
    // partly restored database.
    auto find = [fd, line, offset]() -> std::optional<std::string> {
      try {
        return reached_table(fd, line, offset);
      } catch (...) {
        return std::nullopt;
      }
    };
    std::optional<std::string> reached = co_await base::run_blocking(std::move(find));
    co_return partly_restored_text(reached);
  };
  if (stopped) {
    job_push_payload(jobs, job.id(), cancelled_exit_payload(tool));
    // The notice has to be pushed before the outcome is posted, as the post is what ends the job.
    if (std::optional<std::string> text = co_await partly(std::nullopt)) {
      job_push_payload(jobs, job.id(), base::json::Object{{"type", "notice"}, {"message", *text}});
    }
    jobs.post(job.id(), JobOutcome::cancelled());
    co_return;
  }
  if (!outcome) {
    jobs.post(job.id(), JobOutcome::failed(std::move(outcome.error())));
    co_return;
  }
  job_push_payload(jobs, job.id(), exit_payload(*outcome));
  if (outcome->status != "success") {
    core::VeskError failure = tool_run_failure("restore", *outcome, *watch);
    if (std::optional<std::string> text = co_await partly(mysql_error_line_number(outcome->error_text))) {
      // Joins the two sentences with one full stop: "Lost connection" gets ". " and "Lost
      // connection." gets only the space.
      failure.message += failure.message.ends_with('.') ? " " : ". ";
      failure.message += *text;
    }
    jobs.post(job.id(), JobOutcome::failed(std::move(failure)));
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

// Builds text only and checks nothing. The description is also the hint given when a restore is
// started without confirmation, so it must read well without the title.
RestoreConfirmation restore_confirmation(Environment environment, std::string_view backup_name,
                                         std::string_view database_name, std::optional<std::string_view> new_owner) {
  const bool production = environment == Environment::Prod;
  RestoreConfirmation out;
  out.title = fmt::format("Restore {} into {}?", backup_name, database_name);
  out.description = production ? "This is production. Tables in the backup replace the ones there now, and the "
                                 "change cannot be undone here."
                               : "Tables in the backup replace the ones there now. Back up first if you may want them.";
  if (new_owner) {
    out.description += fmt::format(" Everything it restores will be owned by {}, the user this connection signs in as.",
                                   *new_owner);
  }
  out.ok_text = "Restore";
  out.production = production;
  return out;
}

// The prepared restore is dropped at the end, which closes the descriptor it may hold. No job is
// registered, and start_restore prepares everything again, because the file or the connection may
// have changed while the owner was deciding.
core::Result<RestoreConfirmation> restore_prompt(const EngineState& engine, std::uint64_t conn,
                                                 std::string_view source) {
  if (auto clean = check_owner_path(source); !clean) return core::fail(std::move(clean.error()));
  core::Result<SavedConnection> resolved = resolve_open_connection(engine, conn, restore_not_open_text);
  if (!resolved) return core::fail(std::move(resolved.error()));
  // The owner is asked only about a restore that would start: the start's
  // own checks run here, and their refusals keep their words.
  core::Result<PreparedRestore> checked = prepare_restore(engine, RestoreStartRequest{conn, std::string(source), true});
  if (!checked) return core::fail(std::move(checked.error()));
  return restore_confirmation(resolved->env, path_file_name(fs::path(source)), database_name_of(*resolved),
                              restored_owner(*resolved));
}

namespace {

// The lines are views into the text given, which must outlive them. "a\r\nb\n" gives "a" and "b":
// a carriage return before the newline is dropped, and a final newline adds no empty line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

std::string_view trimmed(std::string_view line) { return base::trim_white_space(line); }

}  // namespace

// Judges a script only by the header of a known dump tool. Text with no such header gives none, so
// a script written by hand is accepted without a closing line. With a header, the last line that
// carries meaning must be the matching closing comment.
std::optional<std::string> cut_script_refusal(std::string_view head, std::string_view tail) {
  const std::vector<std::string_view> first = text_lines(head);
  std::vector<std::string_view> last = text_lines(tail);
  auto refusal = [](std::string_view tool, std::string_view closing) {
    return fmt::format("The backup is cut short: {} wrote it, but its closing line \"{}\" is missing", tool, closing);
  };
  // The header may stand on the second line, since MariaDB's dump can write a sandbox mode comment
  // before it.
  for (std::size_t i = 0; i < first.size() && i < 2; ++i) {
    const std::string_view line = trimmed(first[i]);
    if (!line.starts_with("-- MariaDB dump") && !line.starts_with("-- MySQL dump")) continue;
    // Only the last non-blank line decides. A closing comment further up does not count, because
    // something was written after it.
    for (auto it = last.rbegin(); it != last.rend(); ++it) {
      const std::string_view end = trimmed(*it);
      if (end.empty()) continue;
      if (end.starts_with("-- Dump completed")) return std::nullopt;
      break;
    }
    return refusal("mysqldump", "-- Dump completed");
  }
  for (std::size_t i = 0; i < first.size() && i < 5; ++i) {
    const std::string_view line = trimmed(first[i]);
    if (line != "-- PostgreSQL database dump" && line != "-- PostgreSQL database cluster dump") continue;
    // The closing line is the header plus " complete", so "-- PostgreSQL database dump" must end
    // with "-- PostgreSQL database dump complete". A cluster dump cut after one of its inner
    // database dumps is thus still refused.
    const std::string closing = std::string(line) + " complete";
    for (auto it = last.rbegin(); it != last.rend(); ++it) {
      const std::string_view end = trimmed(*it);
      // After the closing comment pg_dump writes only its frame and, since
      // 15.14, the "\unrestrict" line that ends the script's restricted mode.
      if (end.empty() || end == "--" || end.starts_with("\\unrestrict")) continue;
      if (end == closing) return std::nullopt;
      break;
    }
    return refusal(line.find("cluster") == std::string_view::npos ? "pg_dump" : "pg_dumpall", closing);
  }
  return std::nullopt;
}

// Scans the script from its start and returns the last table named by a statement in the part the
// tool got through. That part ends after the given line, with that line included, or before the
// given byte offset, whichever comes first; with neither, the whole file is read. It uses pread,
// so the offset shared with the tool is not moved.
std::optional<std::string> reached_table(int fd, std::optional<std::uint64_t> line,
                                         std::optional<std::uint64_t> offset) {
  static constexpr std::string_view starts[] = {"DROP TABLE IF EXISTS `", "CREATE TABLE `", "LOCK TABLES `",
                                                "INSERT INTO `", "ALTER TABLE `"};
  std::optional<std::string> found;
  std::string pending;  // the current line's start, up to a bound
  constexpr std::size_t kept_start = 4096;
  std::uint64_t at = 0;
  std::uint64_t line_number = 1;
  auto take_line = [&] {
    // A name counts only once its closing backtick is met. "CREATE TABLE `ord" at the cut leaves
    // the table found earlier in place. A doubled backtick stands for one inside the name, so
    // `a``b` is read as a`b.
    for (std::string_view start : starts) {
      if (!std::string_view(pending).starts_with(start)) continue;
      std::string name;
      std::size_t i = start.size();
      while (i < pending.size()) {
        if (pending[i] == '`') {
          if (i + 1 < pending.size() && pending[i + 1] == '`') {
            name += '`';
            i += 2;
            continue;
          }
          found = std::move(name);
          break;
        }
        name += pending[i++];
      }
      break;
    }
    pending.clear();
  };
  std::string buffer(65536, '\0');
  for (;;) {
    if (line && line_number > *line) break;
    if (offset && at >= *offset) break;
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t usable = static_cast<std::size_t>(n);
    // Keeps the scan from going past the offset inside a block. With an offset of 70000, the first
    // read uses 65536 bytes and the second at most 4464.
    if (offset) usable = static_cast<std::size_t>(std::min<std::uint64_t>(usable, *offset - at));
    for (std::size_t i = 0; i < usable; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        take_line();
        ++line_number;
        if (line && line_number > *line) break;
        continue;
      }
      // An INSERT line can be many megabytes long, but the table name is near its start, so the
      // rest is skipped while newlines are still counted.
      if (pending.size() < kept_start) pending += c;
    }
    at += usable;
  }
  // The line the tool stopped in counts, whole or not.
  if (!pending.empty()) take_line();
  return found;
}

std::string partly_restored_text(const std::optional<std::string>& table) {
  if (!table) return "The database may now be partly restored.";
  return fmt::format("The database may now be partly restored: the restore had reached table `{}`.", *table);
}

// Tells an archive, which needs pg_restore, from a plain script, which needs psql. The custom
// format starts with "PGDMP"; a tar file has "ustar" at byte 257, so at least 262 bytes are needed
// to recognise one.
bool is_pg_archive_start(std::string_view head) {
  if (head.starts_with("PGDMP")) return true;
  constexpr std::size_t tar_magic_at = 257;
  return head.size() >= tar_magic_at + 5 && head.substr(tar_magic_at, 5) == "ustar";
}

// Returns a command ready to run together with the open backup it depends on: as input for mysql,
// as held for the PostgreSQL tools. The caller must keep the result, or what it is moved into,
// until the tool has ended. Connection settings holding a NUL are refused first, since the tool
// would see them cut short.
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
      // With -init pointing at /dev/null the user's own sqlite3 start-up file is not read, so its
      // settings cannot change the restore.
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
      // A script of the owner's runs with the client's file and shell
      // commands off when the client can turn them off.
      if (tool_help_lists(command.program, "--sandbox")) command.args.push_back("--sandbox");
      // The script's statements wait for a lock at most the limit, and a
      // session killed on a stop stays ended instead of going on with the
      // rest of the script in a new one.
      const std::string name = tool_session_name("restore");
      out.sessions = tool_session_plan(connection, password, timeout_secs, name, std::nullopt);
      command.args.push_back("--init-command=" + mysql_restore_init_command(name));
      command.args.push_back("--skip-reconnect");
      // Ends the options, so that a database name starting with a dash is not taken for one.
      command.args.push_back("--");
      command.args.push_back(*connection.database);
      auto opened = open_restore_source(source);
      if (!opened) return core::fail(std::move(opened.error()));
      if (auto complete = check_script_complete(opened->get()); !complete) return core::fail(std::move(complete.error()));
      out.input = std::move(*opened);
      // The password goes through the environment because a process's arguments can be seen in the
      // system's process list.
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
      // The number in the path, as in /proc/4242/fd/17, is valid only while held stays open in
      // this process. Moving held keeps the number, but closing it before the tool has opened the
      // path would make the restore fail.
      const std::string held_path = fmt::format("/proc/{}/fd/{}", ::getpid(), out.held.get());
      if (!is_pg_archive_start(read_head(out.held.get()))) {
        if (auto complete = check_script_complete(out.held.get()); !complete) {
          return core::fail(std::move(complete.error()));
        }
        if (auto found = find("psql"); !found) return core::fail(std::move(found.error()));
        // Without ON_ERROR_STOP psql would go on after a failed statement and still exit with
        // success. -X skips the user's psqlrc, and --no-password makes a missing password an error
        // instead of a prompt nobody can answer.
        command.args = {"-X",     "--no-password", "--set",      "ON_ERROR_STOP=1", "--single-transaction",
                        "--host", host,            "--port",     port,              "--username",
                        connection.username,       "--file",     held_path,         "--dbname",
                        *database};
        // psql would take its client encoding from the locale it runs in;
        // the app writes its SQL files in UTF-8, and a script in another
        // encoding without its own encoding line then fails instead of
        // storing other characters.
        command.env.emplace_back("PGCLIENTENCODING", "UTF8");
      } else {
        if (auto found = find("pg_restore"); !found) return core::fail(std::move(found.error()));
        // --clean with --if-exists drops what the archive holds before creating it, without
        // failing on objects that are not there yet. --no-owner leaves the restored objects to the
        // user signing in, as the confirmation says.
        command.args = {"--clean", "--if-exists", "--no-owner", "--single-transaction",
                        "--no-password", "--host", host, "--port", port, "--username", connection.username,
                        "--dbname", *database, held_path};
      }
      set_pg_tls_env(command, connection);
      set_pg_login_env(command, password, timeout_secs);
      command.env.emplace_back("PGOPTIONS", "-c lock_timeout=10s");
      const std::string name = tool_session_name("restore");
      out.sessions = tool_session_plan(connection, password, timeout_secs, name, std::nullopt);
      // This must be the same name that was given to the session plan, since it is what marks the
      // tool's sessions on the server.
      command.env.emplace_back("PGAPPNAME", name);
      return out;
    }
  }
  return core::fail(other("This connection cannot be restored"));
}

// Returns the job's id as soon as the job is spawned, not when the restore is done; the rest is
// reported through the job. An error returned here means that no job was started.
base::Async<core::Result<std::uint64_t>> start_restore(EngineContext engine, RestoreStartRequest request) {
  // The engine and the request are captured by value because the lambda runs on another thread. An
  // exception is turned into an ordinary error there.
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
  // Transactions are ended only after the job is registered: if registration is refused, the
  // owner's uncommitted changes are still there. It is awaited before the spawn so the tool does
  // not wait behind their locks.
  if (!prepared->ending.empty()) co_await end_tab_transactions(engine, std::move(prepared->ending));
  rearm_relock_timer(engine, request.conn);
  // The id and the executor are copied out first, because the call below moves the job and the
  // engine away.
  const std::uint64_t job_id = job->id();
  boost::asio::any_io_executor executor = engine->executor;
  (void)base::spawn(executor, run_restore_job(std::move(engine), std::move(*prepared), std::move(*job)));
  co_return job_id;
}

}  // namespace vesk::engine
