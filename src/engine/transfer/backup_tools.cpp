/*
 * Supports dumping and restoring a database with its own command-line programs. A request's open
 * handle is first turned into an adjusted copy of the saved connection; tool lookup, TLS and login
 * settings and name checks then work from that copy. Functions that can refuse hand back text or
 * an error rather than throwing it, and backup_info gathers those refusals into one answer while
 * still succeeding. State lives in the engine: its open handles, its settings and the job
 * registry, whose lock guards the rule against overlapping transfers.
 */
#include "engine/transfer/backup_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/env/home_folder.h"
#include "base/process/run_child.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "engine/connection_import/open_file_nofollow.h"
#include "engine/connections/connect_settings.h"
#include "engine/connections/connection_keys.h"
#include "engine/owner_files/save_path.h"
#include "engine/sessions/open_handles.h"
#include "engine/settings/settings_cache.h"

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

core::VeskError other(std::string message) { return core::VeskError::other(std::move(message)); }

// Text made only of white space counts as not set, so a certificate field holding a few spaces
// adds no option or variable.
bool is_set(const std::optional<std::string>& value) {
  return value && !base::trim_white_space(*value).empty();
}

// The hint ends up in brackets after the tool's name, as in "Needs pg_dump (brew install libpq)."
std::string_view install_hint(core::EngineKind engine) {
  switch (engine) {
    case core::EngineKind::Postgres:
      return "brew install libpq";
    case core::EngineKind::MySql:
      return "brew install mysql-client";
    case core::EngineKind::Sqlite:
      return "brew install sqlite";
  }
  return "";
}

std::string_view pg_ssl_mode(SslMode mode) {
  switch (mode) {
    case SslMode::Prefer:
      return "prefer";
    case SslMode::Require:
      return "require";
    case SslMode::Off:
      return "disable";
    case SslMode::VerifyCa:
      return "verify-ca";
    case SslMode::VerifyFull:
      return "verify-full";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // still warn when a new mode is added and not handled.
  return "prefer";
}

// stat follows links, so a link in a bin folder that leads to a regular program file passes, while
// a folder fails although its execute bits are usually set.
bool is_executable_file(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  return S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// Compares component by component, so repeated slashes do not matter: "/usr//bin" equals
// "/usr/bin". A trailing slash adds an empty last component and makes the paths differ. Nothing is
// looked up on disk.
bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The date is taken in UTC, so around midnight it can differ from the owner's local date. Month
// and day are padded to two digits, which makes names sort by date: month 3 prints as 03.
std::string today_utc() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date(today);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// Tries the home folder's Downloads, then TMPDIR, then the system's temporary folder. An empty
// variable counts as missing. Whether Downloads exists is not checked here, so the result is a
// suggestion and not a promise.
fs::path offered_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / "Downloads";
  if (const char* temp = std::getenv("TMPDIR"); temp && *temp) return fs::path(temp);
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

std::string backup_stem(const SavedConnection& connection) {
  if (connection.engine == core::EngineKind::Sqlite) {
    if (!connection.file) return "database";
    const std::string name = path_file_name(fs::path(*connection.file));
    if (name.empty()) return "database";
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "shop.prod.sqlite" gives "shop.prod". A name whose only dot
    // comes first, such as ".data", is kept whole, since cutting there would leave nothing.
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
  }
  if (!connection.database || connection.database->empty()) return "database";
  // A database name may hold a slash, which a file name cannot; a name
  // that begins with dots would hide the file or name a folder.
  std::string stem = *connection.database;
  for (char& c : stem) {
    if (c == '/') c = '-';
  }
  // Runs after the slashes are replaced, so "../x" becomes "..-x" and then "database..-x", which
  // is neither hidden nor a way up to another folder.
  if (stem.starts_with('.')) stem.insert(0, "database");
  return stem;
}

std::string_view backup_extension(core::EngineKind engine) {
  switch (engine) {
    case core::EngineKind::Postgres:
      return "dump";
    case core::EngineKind::MySql:
      return "sql";
    case core::EngineKind::Sqlite:
      return "sqlite";
  }
  return "";
}

std::string database_target(const SavedConnection& connection) {
  if (connection.engine == core::EngineKind::Sqlite) return connection.file.value_or("");
  return connection.database.value_or("");
}

}  // namespace

// Works on a copy, so the saved connection itself is not changed. The order matters: the SSL
// requirement is applied to the saved values first, then the environment and database of the live
// session replace the saved ones, because a session may be on another database than the one saved.
core::Result<SavedConnection> resolve_open_connection(const EngineState& engine, std::uint64_t conn,
                                                      std::string_view not_open_text) {
  std::optional<std::string> connection_id;
  for (auto& [handle, id] : list_open_handles(engine)) {
    if (handle == conn) connection_id = std::move(id);
  }
  if (!connection_id) return core::fail(core::VeskError(core::ErrorKind::Lost, std::string(not_open_text)));
  core::Result<SavedConnection> saved = find_saved_connection(engine, *connection_id);
  if (!saved) return saved;
  const bool require_ssl = current_settings(engine).connections.require_ssl;
  SavedConnection connection = apply_require_ssl(*saved, require_ssl);
  if (std::optional<OpenSessionDatabase> open = open_session_database(engine, conn)) {
    // A session without an environment counts as Dev here, even if the saved connection says
    // otherwise. backup_info derives its production flag from this value.
    connection.env = open->environment.value_or(Environment::Dev);
    if (open->database) connection.database = open->database;
  }
  return connection;
}

// PATH comes first, so the owner's chosen version wins over the fixed folders, which help when the
// process was started with a short PATH. Existence is tested only in the last loop, so missing
// folders in the list do no harm.
std::optional<fs::path> find_backup_tool(std::string_view tool) {
  static constexpr std::array<std::string_view, 8> fixed_folders{
      "/opt/homebrew/bin",
      "/usr/local/bin",
      "/opt/homebrew/opt/libpq/bin",
      "/usr/local/opt/libpq/bin",
      "/opt/homebrew/opt/mysql-client/bin",
      "/usr/local/opt/mysql-client/bin",
      "/Applications/Postgres.app/Contents/Versions/latest/bin",
      "/usr/bin",
  };
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Empty and relative entries are skipped, which keeps the result absolute and independent of
      // the working directory. With "/a::bin:/b" only "/a" and "/b" are kept.
      if (entry.starts_with('/')) folders.emplace_back(entry);
      // The last entry has no colon after it: substr with npos has already taken the rest, so the
      // loop must end before remove_prefix uses npos.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (std::string_view folder : fixed_folders) {
    const fs::path candidate(folder);
    if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return same_components(f, candidate); })) {
      folders.push_back(candidate);
    }
  }
  for (const fs::path& folder : folders) {
    fs::path candidate = folder / tool;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The exit status is not looked at here: what counts is the option's text in standard output. A
// run that fails, for example by passing the five seconds, reads as "not listed". The match is a
// plain substring, so "--ssl" is also found inside "--ssl-ca".
bool tool_help_lists(const std::string& program, std::string_view option) {
  base::ChildCommand help;
  help.program = program;
  help.args = {"--help"};
  help.err = base::ChildStream::Null;
  base::ChildRunResult ran = base::run_child_blocking(std::move(help), std::chrono::seconds(5));
  return ran && ran->out.find(option) != std::string::npos;
}

std::string_view backup_tool_name(core::EngineKind engine) {
  switch (engine) {
    case core::EngineKind::Postgres:
      return "pg_dump";
    case core::EngineKind::MySql:
      return "mysqldump";
    case core::EngineKind::Sqlite:
      return "sqlite3";
  }
  return "";
}

std::string_view restore_tool_name(core::EngineKind engine) {
  switch (engine) {
    case core::EngineKind::Postgres:
      return "pg_restore";
    case core::EngineKind::MySql:
      return "mysql";
    case core::EngineKind::Sqlite:
      return "sqlite3";
  }
  return "";
}

// The tunnel checks come before the lookup, so a tunnelled connection gets that reason even when
// the tool is missing too, and the disk is not searched.
std::optional<std::string> backup_tool_unavailable(bool over_ssh, bool over_ssm, core::EngineKind engine,
                                                   bool restore_tool) {
  if (over_ssh) return "Not available over an SSH tunnel yet.";
  if (over_ssm) return "Not available over an AWS SSM port forward yet.";
  const std::string_view tool = restore_tool ? restore_tool_name(engine) : backup_tool_name(engine);
  if (!find_backup_tool(tool)) return fmt::format("Needs {} ({}).", tool, install_hint(engine));
  return std::nullopt;
}

// The checks run from the lasting obstacle to the one the owner can lift at once: tool, then
// session, then editing lock. The first that applies is returned, so a closed session is not
// reported as merely read only.
std::optional<core::VeskError> restore_unavailable(const EngineState& engine, std::uint64_t conn,
                                                   const SavedConnection& connection) {
  if (auto reason = backup_tool_unavailable(connection.ssh.has_value(), connection.ssm.has_value(),
                                            connection.engine, true)) {
    return other("Restore is off: " + *reason);
  }
  const SessionInfo info = open_session_info(engine, conn);
  if (!open_session_database(engine, conn) || info.access == EditingAccess::Unavailable) {
    return core::VeskError(core::ErrorKind::Lost,
                           info.detail.value_or("The connection to the database is not available"));
  }
  // A read-only connection restores only while its editing is unlocked.
  if (!editing_allowed(engine, conn)) {
    return core::VeskError(core::ErrorKind::ReadOnly, std::string(restore_read_only_text));
  }
  return std::nullopt;
}

core::Result<JobHandle> register_backup_job(const EngineState& engine, JobKind::Tag kind,
                                            const std::string& connection_id) {
  // The lock is held from the scan to the insert below. Releasing it in between would let two
  // requests both find no job and both register one.
  JobRegistry::Held held = engine.jobs->lock();
  for (const auto& [id, entry] : held.jobs()) {
    const bool transfer = entry.kind.tag == JobKind::Tag::Backup || entry.kind.tag == JobKind::Tag::Restore;
    // Backup and Restore block each other as well as themselves, because a match on the saved
    // connection's id is enough; jobs of other kinds are ignored. The message names the job
    // already there, not the one asked for.
    if (transfer && entry.scope.saved == connection_id) {
      return core::fail(core::VeskError(core::ErrorKind::Conflict,
                                        fmt::format("A {} is already running for this connection.", entry.kind.text()))
                            .with_hint("Wait for it to finish, or stop it first."));
    }
  }
  return held.insert(JobKind{kind, {}}, JobScope{std::nullopt, std::nullopt, connection_id});
}

std::uint32_t connect_timeout_setting(const EngineState& engine) {
  return current_settings(engine).connections.timeout_secs;
}

std::string tool_host(const SavedConnection& connection) {
  return std::string(base::trim_white_space(connection.host));
}

std::uint16_t tool_port(const SavedConnection& connection) {
  if (connection.port) return *connection.port;
  // SQLite also falls through to 5432, a value with no meaning for it, so this is for the two
  // server engines.
  return connection.engine == core::EngineKind::MySql ? 3306 : 5432;
}

// Variables are appended to what the command already holds. The mode is passed every time, even
// for Prefer, so the tool gets the connection's choice explicitly; certificate paths are added
// only when set, leaving libpq to its own defaults otherwise.
void set_pg_tls_env(base::ChildCommand& command, const SavedConnection& connection) {
  command.env.emplace_back("PGSSLMODE", std::string(pg_ssl_mode(connection.ssl)));
  if (is_set(connection.tls_ca_file)) command.env.emplace_back("PGSSLROOTCERT", *connection.tls_ca_file);
  if (is_set(connection.tls_client_cert)) command.env.emplace_back("PGSSLCERT", *connection.tls_client_cert);
  if (is_set(connection.tls_client_key)) command.env.emplace_back("PGSSLKEY", *connection.tls_client_key);
}

void set_pg_login_env(base::ChildCommand& command, const std::optional<std::string>& password,
                      std::uint32_t timeout_secs) {
  // Without a password the variable is left out rather than set empty, so libpq can still use its
  // other sources, such as a password file.
  if (password) command.env.emplace_back("PGPASSWORD", *password);
  command.env.emplace_back("PGCONNECT_TIMEOUT", std::to_string(timeout_secs));
}

void add_mysql_tls_args(base::ChildCommand& command, const SavedConnection& connection) {
  switch (connection.ssl) {
    case SslMode::Off:
      command.args.emplace_back("--skip-ssl");
      break;
    case SslMode::Prefer:
      command.args.emplace_back("--ssl");
      break;
    case SslMode::Require:
    case SslMode::VerifyCa:
    case SslMode::VerifyFull:
      command.args.emplace_back("--ssl");
      command.args.emplace_back("--ssl-verify-server-cert");
      break;
  }
  if (is_set(connection.tls_ca_file)) command.args.push_back("--ssl-ca=" + *connection.tls_ca_file);
  if (is_set(connection.tls_client_cert)) command.args.push_back("--ssl-cert=" + *connection.tls_client_cert);
  if (is_set(connection.tls_client_key)) command.args.push_back("--ssl-key=" + *connection.tls_client_key);
}

std::expected<std::string, std::string> pg_tool_database_name(const SavedConnection& connection) {
  std::string name = connection.database.value_or("postgres");
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (name.starts_with('-') || name.find('=') != std::string::npos || lower.starts_with("postgres://") ||
      lower.starts_with("postgresql://")) {
    return std::unexpected(fmt::format("The database name {} cannot be used with the backup tools", name));
  }
  return name;
}

std::expected<std::string, std::string> quote_sqlite_path(std::string_view path) {
  if (!base::is_valid_utf8(path)) return std::unexpected("A SQLite file path must be UTF-8 text");
  // The explicit length of 3 keeps the NUL in the search set; built from the literal alone, the
  // view would stop before it. These characters must be refused since a dot command is a single
  // line and quoting below does not alter them.
  if (path.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return std::unexpected("A SQLite file path cannot contain a line break");
  }
  // Wraps the path in double quotes and puts a backslash before each backslash and quote. The path
  // a"b\c comes out as "a\"b\\c", which sqlite3 reads back as the original.
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string sqlite_file_argument(const std::string& file) { return file.starts_with('-') ? "./" + file : file; }

fs::path comparable_path(const fs::path& path) {
  std::error_code ec;
  // canonical fails for a file that does not exist yet, such as a new backup. Then only the folder
  // is resolved: with /tmp linked to /private/tmp, "/tmp/new.db" compares as
  // "/private/tmp/new.db". A bare name has no folder part and is returned as given.
  fs::path resolved = fs::canonical(path, ec);
  if (!ec) return resolved;
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    fs::path parent = fs::canonical(folder, ec);
    if (!ec) return parent / path.filename();
  }
  return path;
}

// Both sides go through comparable_path, so two spellings of one file through linked folders still
// match. Other engines, or a connection without a file, give false.
bool is_same_database_file(const SavedConnection& connection, const fs::path& path) {
  if (connection.engine != core::EngineKind::Sqlite || !connection.file) return false;
  return same_components(comparable_path(fs::path(*connection.file)), comparable_path(path));
}

std::optional<core::VeskError> check_sqlite_backup_file(const fs::path& path) {
  using connection_import::OpenFailure;
  auto opened = connection_import::open_file_nofollow(path, false);
  if (!opened) {
    switch (opened.error().kind) {
      case OpenFailure::Kind::link:
        return other("The backup file is a link. Choose the file it points to.");
      case OpenFailure::Kind::folder:
        return other("The backup file is a folder");
      case OpenFailure::Kind::not_a_file:
        return other("The backup file is not a regular file");
      case OpenFailure::Kind::io:
        return core::VeskError::other_with_detail("The backup file could not be read", opened.error().error);
    }
  }
  std::array<char, 16> header{};
  std::size_t have = 0;
  // A single read may return fewer bytes than asked, so the loop collects until 16 are in or the
  // file ends. An interrupted read is repeated; other errors end the check.
  while (have < header.size()) {
    const ssize_t n = ::read(opened->fd.get(), header.data() + have, header.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::VeskError::other_with_detail("The backup file could not be read",
                                                std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have == 0) return other("The backup file is empty");
  static constexpr char sqlite_header[16] = "SQLite format 3";  // with its final NUL
  // The length test comes first so that a short file is refused without comparing. Only this
  // header is examined: a file damaged further on still passes.
  if (have < header.size() || std::memcmp(header.data(), sqlite_header, header.size()) != 0) {
    return other("This file is not a SQLite database").with_hint("Pick a backup made from a SQLite file.");
  }
  return std::nullopt;
}

std::string path_file_name(const fs::path& path) {
  const std::optional<SavePathParts> parts = split_save_path(path);
  if (!parts) return "";
  const std::string name = parts->file_name.string();
  if (name == "." || name == "..") return "";
  return base::to_valid_utf8(name);
}

bool is_regular_file_at(const std::string& file) {
  std::error_code ec;
  // The error_code form does not throw for a missing or unreachable path; it yields false.
  return fs::is_regular_file(fs::path(file), ec);
}

// Fails only when the connection cannot be resolved. Reasons why a backup or restore is off are
// stored in the result instead, so the dialog still gets a name, folder and target to show. A
// PostgreSQL database "shop" is offered as "shop-", the date, then ".dump".
core::Result<BackupInfo> backup_info(const EngineState& engine, std::uint64_t conn) {
  core::Result<SavedConnection> resolved = resolve_open_connection(engine, conn, backup_not_open_text);
  if (!resolved) return core::fail(std::move(resolved.error()));
  const SavedConnection& connection = *resolved;
  BackupInfo info;
  info.name = connection.name;
  info.folder = offered_folder();
  info.suggested_name =
      fmt::format("{}-{}.{}", backup_stem(connection), today_utc(), backup_extension(connection.engine));
  info.target = database_target(connection);
  const bool over_ssh = connection.ssh.has_value();
  const bool over_ssm = connection.ssm.has_value();
  if (auto reason = backup_tool_unavailable(over_ssh, over_ssm, connection.engine, false)) {
    info.backup_off = "Back up is off: " + *reason;
  }
  if (auto refusal = restore_unavailable(engine, conn, connection)) info.restore_off = std::move(refusal->message);
  // The start refuses a name the PostgreSQL tools would read as an option or
  // a connection string; the dialog says so before the owner picks a file.
  if (connection.engine == core::EngineKind::Postgres) {
    if (auto database = pg_tool_database_name(connection); !database) {
      // An earlier reason is kept, so a missing tool is reported before a bad database name.
      if (!info.backup_off) info.backup_off = database.error();
      if (!info.restore_off) info.restore_off = database.error();
    }
  }
  info.production = connection.env == Environment::Prod;
  return info;
}

}  // namespace vesk::engine
