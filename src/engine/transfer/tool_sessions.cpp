#include "engine/transfer/tool_sessions.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/async/sleep.h"
#include "base/process/run_child.h"
#include "base/runtime/run_blocking.h"
#include "engine/store/job_registry.h"
#include "engine/transfer/backup_tools.h"

namespace vesk::engine {

namespace {

constexpr auto watch_interval = std::chrono::seconds(1);
constexpr auto control_limit = std::chrono::seconds(10);

std::atomic<std::uint64_t> g_tool_session_counter{0};

// The socket inodes the process holds open.
std::set<std::uint64_t> socket_inodes(pid_t pid) {
  std::set<std::uint64_t> out;
  const std::string folder = fmt::format("/proc/{}/fd", pid);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64];
    const std::string link = folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    const std::string_view text(target, static_cast<std::size_t>(n));
    if (!text.starts_with("socket:[") || !text.ends_with(']')) continue;
    std::uint64_t inode = 0;
    const std::string_view digits = text.substr(8, text.size() - 9);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc()) out.insert(inode);
  }
  ::closedir(dir);
  return out;
}

std::optional<std::uint16_t> hex_port(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned value = 0;
  const std::string_view hex = address.substr(colon + 1);
  if (std::from_chars(hex.data(), hex.data() + hex.size(), value, 16).ec != std::errc() || value > 0xffff) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    fields.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  }
  return fields;
}

// Names the app makes ("vesk-restore-123-4") go into statements as
// literals; nothing else may.
bool is_plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

// The client's answer to `sql`, one line per row; none when it failed.
std::optional<std::string> run_control(const ToolSessionPlan& plan, const std::string& sql) {
  base::ChildCommand command = plan.control;
  command.args.push_back(plan.engine == core::EngineKind::Postgres ? "--command" : "--execute");
  command.args.push_back(sql);
  command.err = base::ChildStream::Null;
  base::ChildRunResult ran = base::run_child_blocking(std::move(command), control_limit);
  if (!ran || !ran->status.success()) return std::nullopt;
  return std::move(ran->out);
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) out.emplace_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Acts on the run's sessions; true when one was signalled. A lock wait
// about to be cancelled is noted in `state` first. Blocking.
bool act_on_sessions(const ToolSessionPlan& plan, std::optional<std::uint16_t> client_port,
                     ToolSessionAction action, ToolWatchState* state) {
  const std::string query = tool_session_query(plan, client_port, action);
  if (query.empty()) return false;
  std::optional<std::string> answer = run_control(plan, query);
  if (!answer) return false;
  bool signalled = false;
  for (const std::string& id : lines_of(*answer)) {
    if (!is_digits(id)) continue;
    if (state) state->lock_wait_ended = true;
    std::optional<std::string> done = run_control(plan, tool_session_signal(plan, id, action));
    // PostgreSQL answers "t" for a backend it signalled; MariaDB's KILL
    // answers nothing.
    signalled = signalled || (done && (plan.engine != core::EngineKind::Postgres || done->starts_with("t")));
  }
  return signalled;
}

std::optional<std::uint16_t> port_of(const ToolSessionPlan& plan, pid_t child) {
  if (!plan.server_port) return std::nullopt;
  return child_client_port(child, *plan.server_port);
}

// mysql -B writes "\t", "\n", "\\" and "\0" escaped in a value.
std::string unescape_batch(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next == '0' ? '\0' : next;
  }
  return out;
}

}  // namespace

std::string tool_session_name(std::string_view operation) {
  return fmt::format("vesk-{}-{}-{}", operation, ::getpid(), g_tool_session_counter.fetch_add(1) + 1);
}

std::string mysql_restore_init_command(std::string_view lock_name) {
  return fmt::format("SET SESSION lock_wait_timeout = {0}, SESSION innodb_lock_wait_timeout = {0}, "
                     "@vesk_tool_lock = GET_LOCK('{1}', 0)",
                     tool_lock_wait_limit_secs, lock_name);
}

std::optional<ToolSessionPlan> tool_session_plan(const SavedConnection& connection,
                                                 const std::optional<std::string>& password,
                                                 std::uint32_t timeout_secs, std::string name,
                                                 std::optional<std::uint16_t> server_port) {
  ToolSessionPlan plan;
  plan.engine = connection.engine;
  plan.name = std::move(name);
  plan.server_port = server_port;
  base::ChildCommand& control = plan.control;
  const std::string port = std::to_string(tool_port(connection));
  switch (connection.engine) {
    case core::EngineKind::Postgres: {
      const std::optional<std::filesystem::path> psql = find_backup_tool("psql");
      auto database = pg_tool_database_name(connection);
      if (!psql || !database) return std::nullopt;
      control.program = psql->string();
      control.args = {"-X", "-q", "-A", "-t", "--no-password", "--set", "ON_ERROR_STOP=1",
                      "--host", tool_host(connection), "--port", port, "--username", connection.username,
                      "--dbname", *database};
      set_pg_tls_env(control, connection);
      set_pg_login_env(control, password, timeout_secs);
      control.env.emplace_back("PGAPPNAME", "vesk-control");
      return plan;
    }
    case core::EngineKind::MySql: {
      const std::optional<std::filesystem::path> mysql = find_backup_tool("mysql");
      if (!mysql) return std::nullopt;
      control.program = mysql->string();
      control.args = {"--host", tool_host(connection), "--port", port, "--user", connection.username};
      add_mysql_tls_args(control, connection);
      control.args.push_back(fmt::format("--connect-timeout={}", timeout_secs));
      control.args.insert(control.args.end(), {"--skip-reconnect", "--batch", "--skip-column-names"});
      if (password) control.env.emplace_back("MYSQL_PWD", *password);
      return plan;
    }
    case core::EngineKind::Sqlite: break;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> child_client_port(pid_t child, std::uint16_t server_port) {
  const std::set<std::uint64_t> inodes = socket_inodes(child);
  if (inodes.empty()) return std::nullopt;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      const std::vector<std::string_view> fields = fields_of(line);
      if (fields.size() < 10) continue;
      std::uint64_t inode = 0;
      if (std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode).ec != std::errc()) continue;
      if (!inodes.contains(inode) || hex_port(fields[2]) != server_port) continue;
      return hex_port(fields[1]);
    }
  }
  return std::nullopt;
}

std::string tool_session_query(const ToolSessionPlan& plan, std::optional<std::uint16_t> client_port,
                               ToolSessionAction action) {
  const bool cancel = action == ToolSessionAction::CancelLockWaits;
  if (plan.engine == core::EngineKind::Postgres) {
    if (!is_plain_name(plan.name)) return {};
    // Only the app's own login's sessions.
    const std::string waiting =
        cancel ? fmt::format(" AND a.wait_event_type = 'Lock' AND EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = "
                             "a.pid AND NOT l.granted AND l.waitstart <= clock_timestamp() - interval '{} seconds')",
                             tool_lock_wait_limit_secs)
               : std::string();
    return fmt::format("SELECT a.pid FROM pg_stat_activity a WHERE a.application_name = '{}' AND a.usename = "
                       "current_user AND a.pid <> pg_backend_pid(){}",
                       plan.name, waiting);
  }
  std::string which;
  if (!plan.name.empty()) {
    if (!is_plain_name(plan.name)) return {};
    which = fmt::format("ID = IS_USED_LOCK('{}')", plan.name);
  } else if (client_port) {
    which = fmt::format("BINARY USER = BINARY SUBSTRING_INDEX(USER(), '@', 1) AND HOST LIKE '%:{}'", *client_port);
  } else {
    return {};
  }
  // MariaDB names a lock wait "Waiting for table metadata lock", "Waiting
  // for table level lock", "Waiting for backup lock" and the like.
  const std::string waiting =
      cancel ? fmt::format(" AND STATE LIKE 'Waiting for%lock%' AND TIME_MS >= {}", tool_lock_wait_limit_secs * 1000)
             : std::string();
  return fmt::format("SELECT ID FROM information_schema.PROCESSLIST WHERE {} AND ID <> CONNECTION_ID(){}", which,
                     waiting);
}

std::string tool_session_signal(const ToolSessionPlan& plan, std::string_view session_id, ToolSessionAction action) {
  const bool cancel = action == ToolSessionAction::CancelLockWaits;
  if (plan.engine == core::EngineKind::Postgres) {
    // Still the run's session: a process id may have been reused between
    // the two statements.
    return fmt::format("SELECT {}(pid) FROM pg_stat_activity WHERE pid = {} AND application_name = '{}' AND usename = "
                       "current_user",
                       cancel ? "pg_cancel_backend" : "pg_terminate_backend", session_id, plan.name);
  }
  // A lock wait ends with its statement; a stop ends the connection, so
  // the client cannot go on with the next statement of its script.
  return fmt::format("{} {}", cancel ? "KILL QUERY" : "KILL", session_id);
}

base::Async<void> watch_tool_lock_waits(ToolSessionPlan plan, pid_t child, std::shared_ptr<ToolWatchState> state) {
  for (;;) {
    co_await base::sleep_for(watch_interval);
    const std::optional<std::uint16_t> port = port_of(plan, child);
    // The blocking work owns copies: an abort of this task when the tool
    // ends leaves it running to its end. Made before the await, as a
    // temporary inside one is not reliable in a coroutine here.
    auto check = [plan, port, state]() {
      try {
        return act_on_sessions(plan, port, ToolSessionAction::CancelLockWaits, state.get());
      } catch (...) {
        return false;
      }
    };
    (void)co_await base::run_blocking(std::move(check));
  }
}

base::Async<void> end_tool_sessions(ToolSessionPlan plan, pid_t child) {
  const std::optional<std::uint16_t> port = port_of(plan, child);
  auto end = [plan, port]() {
    try {
      return act_on_sessions(plan, port, ToolSessionAction::EndSessions, nullptr);
    } catch (...) {
      return false;
    }
  };
  (void)co_await base::run_blocking(std::move(end));
}

std::optional<DumpCoverage> read_dump_coverage(const ToolSessionPlan& plan, std::string_view database) {
  if (plan.engine != core::EngineKind::MySql) return std::nullopt;
  std::string quoted = "`";
  for (char c : database) quoted += c == '`' ? std::string("``") : std::string(1, c);
  quoted += '`';
  DumpCoverage out;
  // mysqldump's --events fails the whole dump where SHOW EVENTS is refused,
  // so the same statement tells whether they can be kept.
  out.events_readable = run_control(plan, "SHOW EVENTS FROM " + quoted).has_value();
  // The name as bytes, so no quoting or escape setting of the server can
  // change what it compares.
  const std::string tables_sql = fmt::format(
      "SELECT t.TABLE_NAME, COALESCE(MAX(c.DATA_TYPE = 'bigint'), 0) FROM information_schema.TABLES t LEFT JOIN "
      "information_schema.COLUMNS c ON BINARY c.TABLE_SCHEMA = BINARY t.TABLE_SCHEMA AND BINARY c.TABLE_NAME = "
      "BINARY t.TABLE_NAME AND c.GENERATION_EXPRESSION = 'ROW START' WHERE BINARY t.TABLE_SCHEMA = X'{}' AND "
      "t.TABLE_TYPE = 'SYSTEM VERSIONED' GROUP BY t.TABLE_NAME ORDER BY t.TABLE_NAME",
      hex_of(database));
  std::optional<std::string> tables = run_control(plan, tables_sql);
  if (!tables) return std::nullopt;
  for (const std::string& line : lines_of(*tables)) {
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos) continue;
    out.versioned_tables.push_back(VersionedTable{unescape_batch(std::string_view(line).substr(0, tab)),
                                                  line.substr(tab + 1) != "1"});
  }
  return out;
}

base::Async<void> stop_tool_jobs(EngineContext engine) {
  JobRegistry& jobs = *engine->jobs;
  // Subscribed before the listing, so an end between the two is seen.
  base::BroadcastReceiver<JobEvent> events = jobs.subscribe();
  std::set<std::uint64_t> running;
  for (const JobListing& listing : jobs_snapshot(jobs)) {
    if (listing.kind.tag == JobKind::Tag::Backup || listing.kind.tag == JobKind::Tag::Restore) {
      running.insert(listing.job_id);
    }
  }
  for (std::uint64_t id : running) jobs.cancel(id);
  while (!running.empty()) {
    base::BroadcastRecv<JobEvent> event = co_await events.recv();
    if (!event) {
      if (event.error().kind == base::BroadcastRecvError::Kind::Closed) co_return;
      // Lagged: the ends missed are found in the listing.
      std::set<std::uint64_t> still;
      for (const JobListing& listing : jobs_snapshot(jobs)) {
        if (running.contains(listing.job_id)) still.insert(listing.job_id);
      }
      running = std::move(still);
      continue;
    }
    if (std::holds_alternative<JobEnded>(event->body)) running.erase(event->job_id);
  }
}

}  // namespace vesk::engine
