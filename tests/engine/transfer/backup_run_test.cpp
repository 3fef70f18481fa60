// Backups and restores as jobs: the exact commands each engine's tools get
// (through stand-in tools that record what they were given), the refusals
// before anything runs, a stop that takes the tool's whole process group,
// and real round trips through pg_dump/pg_restore/psql, mysqldump/mysql and
// sqlite3.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json/writer.h"
#include "base/process/run_child.h"
#include "engine/owner_files/save_path.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/job_registry.h"
#include "engine/transfer/backup_run.h"
#include "engine/transfer/restore_run.h"
#include "engine/support/live_engine_fixture.h"
#include "support/files.h"
#include "support/https_stand_in.h"
#include "support/pg_test_database.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, not as an error. A check
// that some text is absent therefore needs another check beside it that the file was written at
// all.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Splits at each newline and drops it, so "a\nb\n" gives two entries and no empty third one. Blank
// lines inside the text are kept, which keeps an empty argument visible in a record.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A stand-in database tool: it records its arguments (one a line), its
// environment and its standard input beside itself, then runs `body`.
void write_stub(const fs::path& dir, const std::string& name, const std::string& body = "exit 0",
                const std::string& help = "") {
  const fs::path path = dir / name;
  // The stub sets its own PATH because the tests narrow PATH to the stub folder, where env, cat
  // and sleep do not exist. A --help call exits before the records are written, so a probe for
  // options never overwrites them. cat reads to the end of input, so `body` starts only once
  // standard input is closed. The temporary stream closes at the end of this statement, which
  // flushes the script before it can be run.
  std::ofstream(path) << "#!/bin/sh\n"
                      << "PATH=/usr/bin:/bin\n"
                      << "if [ \"$1\" = --help ]; then printf '%s\\n' '" << help << "'; exit 0; fi\n"
                      << "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                      << "env > \"$0.env\"\n"
                      << "cat > \"$0.stdin\"\n"
                      << body << "\n";
  // A fresh file has no execute bit, and the kernel would refuse to start the script without it.
  fs::permissions(path, fs::perms::owner_all);
}

// The variable's value in a recorded environment, or "(unset)".
std::string env_value(const fs::path& stub, const std::string& name) {
  for (const std::string& line : lines_of(read_text(stub.string() + ".env"))) {
    // The "=" is part of the match, so asking for PGSSL does not find PGSSLMODE. For PGSSLMODE the
    // value starts after 9 + 1 characters, and "PGSSLMODE=require" gives "require".
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
  }
  // A stub that never ran has no record and gives this answer too. Expecting "(unset)" proves
  // something only where another check shows that the tool ran.
  return "(unset)";
}

// The recorded arguments with the temporary file's path written "<temp>"
// and a path through a held descriptor "<held>".
std::vector<std::string> recorded_args(const fs::path& stub) {
  // Process ids and counters differ from run to run, so they are folded into fixed marks and the
  // rest of each argument can be compared exactly, order included.
  std::vector<std::string> args = lines_of(read_text(stub.string() + ".args"));
  // Matches from the first slash up to ".part" and never crosses a double quote.
  // "--result-file=/w/out/.my.sql.vesk-4-7.part" becomes "--result-file=<temp>", and in the quoted
  // sqlite3 command both the quotes and the trailing "/backup" survive.
  static const std::regex temp(R"(/[^"]*/\.[^/"]*\.vesk-[0-9]+-[0-9]+\.part)");
  // Anchored at both ends: an argument counts as held only when the whole of it is a descriptor
  // path.
  static const std::regex held(R"(^/proc/[0-9]+/fd/[0-9]+$)");
  static const std::regex name(R"(vesk-(restore|backup)-[0-9]+-[0-9]+)");
  for (std::string& arg : args) {
    // The part pattern goes first, so a part path that itself runs through /proc/N/fd/M is folded
    // whole into "<temp>". The held pattern then sees only bare descriptor paths.
    arg = std::regex_replace(std::regex_replace(std::regex_replace(arg, temp, "<temp>"), held, "<held>"), name, "<name>");
  }
  return args;
}

// Lists files and folders alike, which matters because the part for sqlite3 is a folder with the
// backup inside. It does not descend into subfolders, and a missing `folder` throws.
std::vector<std::string> hidden_parts(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".part")) out.push_back(name);
  }
  return out;
}

// `payloads` keeps the order of arrival, so front() is the first payload this wait saw and back()
// the last one before the end. `outcome` is assigned only when the end event arrives.
struct JobEnd {
  std::vector<std::string> payloads;
  JobOutcome outcome;
};

class BackupRunTest : public test::LiveEngineFixture {
 protected:
  void SetUp() override {
    // The base class goes first because engine() is used on the next line. Subscribing here,
    // before a test can start a job, lets the tests check even the first "started" payload.
    LiveEngineFixture::SetUp();
    events_.emplace(engine().jobs->subscribe());
  }

  // Saves the connection (with its password) and records it open on `handle`.
  void open(const SavedConnection& connection, std::optional<std::string> password, std::uint64_t handle) {
    // The connection is passed by reference and used again by the next call, while the password is
    // not needed after this one and is moved.
    save(connection, std::move(password));
    insert_open_handle(engine(), handle, connection, connection.database);
  }

  // Two layers come back: whether an answer arrived in time, and the answer itself. A missing
  // answer is turned into an error, so callers test a single result. `dest` is handed on as
  // written, so relative paths and ".." reach the engine unchanged.
  core::Result<std::uint64_t> backup(std::uint64_t conn, const fs::path& dest, bool overwrite = false) {
    auto started = within(start_backup(engine_, BackupStartRequest{conn, dest.string(), overwrite}));
    if (!started) return core::fail(core::VeskError::other("(no answer)"));
    return std::move(*started);
  }

  // `understood` stands for the user's confirmation. It defaults to true so that tests of other
  // rules are not stopped by that check.
  core::Result<std::uint64_t> restore(std::uint64_t conn, const fs::path& source, bool understood = true) {
    auto started = within(start_restore(engine_, RestoreStartRequest{conn, source.string(), understood}));
    if (!started) return core::fail(core::VeskError::other("(no answer)"));
    return std::move(*started);
  }

  // The job's payloads (as JSON text) up to its end, and how it ended.
  JobEnd wait_end(std::uint64_t job) {
    JobEnd out;
    // All waits share one receiver, and events of other jobs are dropped while looking for this
    // one. Jobs must therefore be awaited in the order they end, and payloads already taken by
    // wait_written do not appear in the result.
    for (;;) {
      auto next = within(events_->recv());
      // The outer value is empty when nothing came in time, the inner one when the receiver gave
      // no event. ADD_FAILURE is used because a fatal ASSERT cannot return from a function with a
      // result; the caller gets what was collected so far.
      if (!next || !*next) {
        ADD_FAILURE() << "the job events ended before job " << job;
        return out;
      }
      const JobEvent& event = **next;
      if (event.job_id != job) continue;
      if (const auto* payload = std::get_if<JobPayload>(&event.body)) {
        out.payloads.push_back(base::json::to_string(payload->payload));
      }
      if (const auto* ended = std::get_if<JobEnded>(&event.body)) {
        out.outcome = ended->outcome;
        return out;
      }
    }
  }

  // Waits until the job reports a progress of some bytes: the tool is
  // running and has written.
  void wait_written(std::uint64_t job) {
    for (;;) {
      auto next = within(events_->recv());
      ASSERT_TRUE(next && *next) << "no progress of job " << job;
      const JobEvent& event = **next;
      if (event.job_id != job) continue;
      // A job that ends early would never report further progress, so this stops the wait at once.
      // The ASSERT leaves only this helper, not the test that called it.
      ASSERT_FALSE(std::holds_alternative<JobEnded>(event.body)) << "job " << job << " ended";
      if (const auto* payload = std::get_if<JobPayload>(&event.body)) {
        const std::string text = base::json::to_string(payload->payload);
        // A progress of 0 bytes is passed over since it does not show that the tool has written.
        // {"type":"progress","bytes":5} ends the wait.
        if (text.starts_with(R"({"type":"progress")") && text != R"({"type":"progress","bytes":0})") return;
      }
    }
  }

  // The port is left unset, so the commands built from this connection show the default that is
  // filled in, 5432 for PostgreSQL.
  static SavedConnection remote(core::EngineKind kind, std::string id) {
    SavedConnection c;
    c.id = std::move(id);
    c.name = "Shop " + c.id;
    c.engine = kind;
    c.host = "db.example.com";
    c.username = "app";
    c.database = "shop";
    return c;
  }

  static SavedConnection postgres(std::string id, const test::ServerSettings& server, std::string database) {
    SavedConnection pg;
    pg.id = std::move(id);
    pg.name = "Real";
    pg.engine = core::EngineKind::Postgres;
    pg.host = server.host;
    pg.port = server.port;
    pg.username = server.user;
    pg.database = std::move(database);
    // An empty path means the server has no authority file of its own. The field then stays unset
    // instead of naming an empty file.
    if (!server.ca_file.empty()) pg.tls_ca_file = server.ca_file;
    return pg;
  }

  SavedConnection sqlite_file(std::string id, const fs::path& file) {
    SavedConnection c;
    c.id = std::move(id);
    c.name = "Lite";
    c.engine = core::EngineKind::Sqlite;
    c.file = file.string();
    return c;
  }

  // googletest builds a new fixture object for each test, so each test starts with a folder of its
  // own and may reuse names such as shop.sqlite.
  test::TempDir work_;
  // Optional because the receiver can be had only after the base class has set up the engine,
  // which is later than the construction of this object.
  std::optional<base::BroadcastReceiver<JobEvent>> events_;
};

TEST_F(BackupRunTest, EachToolGetsItsExactCommandAndThePasswordOnlyInItsEnvironment) {
  const fs::path tools = work_.path() / "tools";
  fs::create_directories(tools);
  for (const char* tool : {"pg_dump", "pg_restore", "psql", "mysqldump", "sqlite3"}) write_stub(tools, tool);
  // This help text names --sandbox, which is how the restore learns that the client knows the
  // option.
  write_stub(tools, "mysql", "exit 0", "  --sandbox           Disallow commands that access the file system");
  test::ScopedEnv path("PATH", tools.string());

  // "Require SSL" raises prefer to require for a remote host only.
  {
    // The engine shares these settings, so they are changed under their mutex, and the block
    // releases it before any job starts. The 12 seconds come back below as PGCONNECT_TIMEOUT and
    // as --connect-timeout.
    std::lock_guard hold(engine().settings->mutex);
    engine().settings->value.connections.require_ssl = true;
    engine().settings->value.connections.timeout_secs = 12;
  }
  SavedConnection pg = remote(core::EngineKind::Postgres, "pg");
  pg.tls_ca_file = "/certs/ca.pem";
  open(pg, "s3cret", 11);
  SavedConnection my = remote(core::EngineKind::MySql, "my");
  // The blanks and capitals test the reading of a host: the expected argument is "LOCALHOST", so
  // the blanks are trimmed while the case is kept.
  my.host = " LOCALHOST ";
  my.port = 3307;
  open(my, "s3cret", 12);
  const fs::path lite_file = work_.path() / "-lite.sqlite";
  // The file may be empty but must exist, because a backup of a missing database file is refused
  // before any tool runs.
  test::write_file(lite_file, "");
  // A relative file name that starts with "-" must not read as an option.
  const fs::path was = fs::current_path();
  // The relative name below resolves against this folder. The expected argument "./-lite.sqlite"
  // shows how the leading dash is kept from being read as an option.
  fs::current_path(work_.path());
  open(sqlite_file("lite", "-lite.sqlite"), std::nullopt, 13);

  using Args = std::vector<std::string>;
  const fs::path out = work_.path() / "out";
  fs::create_directories(out);
  struct Case {
    std::uint64_t conn;
    std::string tool;
    std::string dest;
    Args args;
  };
  // Arguments are compared as whole lists, so an extra, missing or moved option fails the case.
  // The "--" before the MySQL database name ends the options there, and sqlite3 writes to a file
  // named backup inside its part folder.
  const Case backups[] = {
      {11, "pg_dump", "pg.dump",
       {"--format=custom", "--no-password", "--lock-wait-timeout=10s", "--host", "db.example.com", "--port", "5432",
        "--username", "app", "--file", "<temp>", "--dbname", "shop"}},
      {12, "mysqldump", "my.sql",
       {"--single-transaction", "--routines", "--triggers", "--max-allowed-packet=1G", "--events", "--host", "LOCALHOST",
        "--port", "3307", "--user", "app", "--ssl", "--result-file=<temp>", "--", "shop"}},
      {13, "sqlite3", "lite.sqlite", {"-batch", "-init", "/dev/null", "./-lite.sqlite", ".backup \"<temp>/backup\""}},
  };
  for (const Case& c : backups) {
    auto job = backup(c.conn, out / c.dest);
    ASSERT_TRUE(job) << c.tool << ": " << job.error().message;
    // The records are complete only after the tool has exited, so the end of the job is awaited
    // before they are read.
    JobEnd end = wait_end(*job);
    EXPECT_EQ(end.outcome, JobOutcome::completed()) << c.tool;
    EXPECT_EQ(recorded_args(tools / c.tool), c.args) << c.tool;
    // Command lines can be read by other users of the machine through the process list, so the
    // password must not appear in one. The exact comparison above already shows that the record
    // exists.
    EXPECT_EQ(read_text(tools / (c.tool + ".args")).find("s3cret"), std::string::npos) << c.tool;
    EXPECT_TRUE(fs::exists(out / c.dest)) << c.tool;
    ASSERT_FALSE(end.payloads.empty());
    // The stubs write no output, so the size is 0, yet the destination must exist and the job must
    // report it under its final name and not under the name of the part.
    EXPECT_EQ(end.payloads.back(), R"({"type":"done","operation":"backup","message":"Saved the backup as )" + c.dest +
                                       R"(.","path":")" + (out / c.dest).string() + R"(","bytes":0})");
  }
  EXPECT_EQ(env_value(tools / "pg_dump", "PGPASSWORD"), "s3cret");
  EXPECT_EQ(env_value(tools / "pg_dump", "PGSSLMODE"), "require");
  EXPECT_EQ(env_value(tools / "pg_dump", "PGSSLROOTCERT"), "/certs/ca.pem");
  EXPECT_EQ(env_value(tools / "pg_dump", "PGCONNECT_TIMEOUT"), "12");
  EXPECT_EQ(env_value(tools / "mysqldump", "MYSQL_PWD"), "s3cret");
  // Each tool gets the password in the variable of its own engine and not in the other engine's as
  // well.
  EXPECT_EQ(env_value(tools / "mysqldump", "PGPASSWORD"), "(unset)");
  EXPECT_TRUE(hidden_parts(out).empty());

  // Archives are told by their first bytes; a script by anything else.
  const fs::path archive = out / "pg.sql";
  // The endings are swapped on purpose: the archive is called .sql and the script .dump. "PGDMP"
  // at the start selects pg_restore, and anything else selects psql, whatever the name says.
  test::write_file(archive, "PGDMP\x01\x0e");
  const fs::path script = out / "fix.dump";
  test::write_file(script, "SELECT 1;\n");
  const fs::path my_script = out / "my.sql";
  test::write_file(my_script, "INSERT INTO t VALUES (1);\n");
  // Here `dest` holds the backup to read. pg_restore and psql get it as a path through an open
  // descriptor, so the file that was checked is the one read even if its name is pointed
  // elsewhere. mysql has no file argument at all because its script arrives on standard input.
  const Case restores[] = {
      {11, "pg_restore", archive.string(),
       {"--clean", "--if-exists", "--no-owner", "--single-transaction", "--no-password", "--host", "db.example.com",
        "--port", "5432", "--username", "app", "--dbname", "shop", "<held>"}},
      {11, "psql", script.string(),
       {"-X", "--no-password", "--set", "ON_ERROR_STOP=1", "--single-transaction", "--host", "db.example.com",
        "--port", "5432", "--username", "app", "--file", "<held>", "--dbname", "shop"}},
      {12, "mysql", my_script.string(),
       {"--host", "LOCALHOST", "--port", "3307", "--user", "app", "--ssl", "--connect-timeout=12", "--sandbox",
        "--init-command=SET SESSION lock_wait_timeout = 10, SESSION innodb_lock_wait_timeout = 10, @vesk_tool_lock = "
        "GET_LOCK('<name>', 0)",
        "--skip-reconnect", "--", "shop"}},
  };
  for (const Case& c : restores) {
    auto job = restore(c.conn, c.dest);
    ASSERT_TRUE(job) << c.tool << ": " << job.error().message;
    JobEnd end = wait_end(*job);
    EXPECT_EQ(end.outcome, JobOutcome::completed()) << c.tool;
    EXPECT_EQ(recorded_args(tools / c.tool), c.args) << c.tool;
    EXPECT_EQ(read_text(tools / (c.tool + ".args")).find("s3cret"), std::string::npos) << c.tool;
  }
  EXPECT_EQ(env_value(tools / "psql", "PGOPTIONS"), "-c lock_timeout=10s");
  // Each run's sessions carry a name of their own, for the app's lock-wait
  // bound to find them.
  EXPECT_TRUE(std::regex_match(env_value(tools / "psql", "PGAPPNAME"), std::regex("vesk-restore-[0-9]+-[0-9]+")));
  // The two restores ran one after the other for the same connection, so a name built from the
  // connection alone would be equal here.
  EXPECT_NE(env_value(tools / "psql", "PGAPPNAME"), env_value(tools / "pg_restore", "PGAPPNAME"));
  EXPECT_TRUE(std::regex_match(env_value(tools / "pg_dump", "PGAPPNAME"), std::regex("vesk-backup-[0-9]+-[0-9]+")));
  EXPECT_EQ(env_value(tools / "pg_restore", "PGPASSWORD"), "s3cret");
  EXPECT_EQ(env_value(tools / "mysql", "MYSQL_PWD"), "s3cret");
  // mysql reads the script on its standard input.
  EXPECT_EQ(read_text(tools / "mysql.stdin"), "INSERT INTO t VALUES (1);\n");

  // A client without a sandbox gets no such option.
  write_stub(tools, "mysql", "exit 0", "  --silent");
  auto job = restore(12, my_script);
  ASSERT_TRUE(job);
  EXPECT_EQ(wait_end(*job).outcome, JobOutcome::completed());
  const Args without_sandbox{"--host", "LOCALHOST", "--port", "3307", "--user", "app", "--ssl",
                             "--connect-timeout=12",
                             "--init-command=SET SESSION lock_wait_timeout = 10, SESSION innodb_lock_wait_timeout = "
                             "10, @vesk_tool_lock = GET_LOCK('<name>', 0)",
                             "--skip-reconnect", "--", "shop"};
  EXPECT_EQ(recorded_args(tools / "mysql"), without_sandbox);
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(was);
}

TEST_F(BackupRunTest, AStopKillsTheToolsWholeGroupAndLeavesNoFileBehind) {
  const fs::path tools = work_.path() / "tools";
  fs::create_directories(tools);
  // Writes the password to standard error, leaves a grandchild, writes to
  // its output file and waits.
  write_stub(tools, "pg_dump",
             "echo \"connecting with $PGPASSWORD\" >&2\n"
             "sleep 600 &\n"
             "echo $! > \"$0.grandchild\"\n"
             "echo $$ > \"$0.pid\"\n"
             "while [ \"$1\" != --file ]; do shift; done\n"
             "printf 'PGDMP' > \"$2\"\n"
             "wait");
  // Gives the restore attempted below a tool to find, so its refusal comes from the running backup
  // and not from a missing program.
  write_stub(tools, "pg_restore");
  test::ScopedEnv path("PATH", tools.string());
  open(remote(core::EngineKind::Postgres, "pg"), "s3cret", 21);
  const fs::path dest = work_.path() / "shop.dump";

  auto job = backup(21, dest);
  ASSERT_TRUE(job) << job.error().message;
  // Once bytes are reported, the pid and grandchild files are known to be complete, because the
  // stub writes them before its output.
  wait_written(*job);
  const pid_t leader = std::stoi(read_text(tools / "pg_dump.pid"));
  const pid_t grandchild = std::stoi(read_text(tools / "pg_dump.grandchild"));
  // The grandchild is not a child of this process, so waitpid cannot watch it. A pidfd opened
  // while it is alive stays tied to that process, even if the number is later given to another
  // one.
  const int grandchild_fd = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
  ASSERT_GE(grandchild_fd, 0);

  // One backup or restore at a time per connection; the refused start
  // leaves no temporary file of its own.
  auto second = backup(21, work_.path() / "again.dump");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, core::ErrorKind::Conflict);
  EXPECT_EQ(second.error().message, "A backup is already running for this connection.");
  EXPECT_EQ(second.error().hint, "Wait for it to finish, or stop it first.");
  // The content starts like a real archive, so the file itself gives no reason for a refusal.
  test::write_file(work_.path() / "in.dump", "PGDMP");
  auto blocked = restore(21, work_.path() / "in.dump");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "A backup is already running for this connection.");
  // The one part left is that of the backup still running; the refused backup and restore added
  // none.
  EXPECT_EQ(hidden_parts(work_.path()).size(), 1u);

  ASSERT_TRUE(engine().jobs->cancel(*job));
  JobEnd end = wait_end(*job);
  EXPECT_EQ(end.outcome, JobOutcome::cancelled());
  EXPECT_EQ(end.payloads.back(), R"({"type":"exited","tool":"pg_dump","status":"cancelled","code":null,"signal":null})");
  // The leader is reaped (no zombie of ours), the grandchild was killed.
  EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  pollfd gone{grandchild_fd, POLLIN, 0};
  // A pidfd becomes readable when its process exits. The wait of up to 10 seconds allows for the
  // kill taking effect a little after the job's end is reported.
  EXPECT_EQ(::poll(&gone, 1, 10000), 1);
  ::close(grandchild_fd);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(hidden_parts(work_.path()).empty());

  // A new backup may start now.
  write_stub(tools, "pg_dump",
             "echo 'pg_dump: warning: first' >&2\n"
             "echo \"pg_dump: error: password $PGPASSWORD rejected\" >&2\n"
             "echo '   ' >&2\n"
             "exit 1");
  auto failing = backup(21, dest);
  ASSERT_TRUE(failing) << failing.error().message;
  JobEnd failed = wait_end(*failing);
  // The error is read through a pointer-like value on the next lines, so a job that did not fail
  // has to stop the test here.
  ASSERT_EQ(failed.outcome.state, JobOutcome::State::Failed);
  EXPECT_EQ(failed.outcome.error->message, "The backup failed: pg_dump: error: password *** rejected");
  EXPECT_EQ(failed.outcome.error->detail, "pg_dump exited with status 1");
  EXPECT_EQ(failed.payloads.back(), R"({"type":"exited","tool":"pg_dump","status":"failed","code":1,"signal":null})");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(hidden_parts(work_.path()).empty());
}

TEST_F(BackupRunTest, RequestsThatCannotRunAreRefusedBeforeAnythingStarts) {
  const fs::path db = work_.path() / "shop.sqlite";
  ASSERT_TRUE(base::run_child_blocking({"/usr/bin/sqlite3", {db.string(), "CREATE TABLE t(a)"}}, std::chrono::seconds(30)));
  // One database is made reachable under other names: through a link to the file here, and through
  // a link to its folder below. Comparing path texts would miss both.
  fs::create_symlink(db, work_.path() / "link.sqlite");
  fs::create_directory_symlink(work_.path(), work_.path() / "alias");
  test::write_file(work_.path() / "taken.sqlite", "x");
  test::write_file(work_.path() / "empty.sqlite", "");
  fs::create_directories(work_.path() / "folder.sqlite");
  open(sqlite_file("lite", db), std::nullopt, 31);
  SavedConnection tunnelled = remote(core::EngineKind::Postgres, "ssh");
  tunnelled.ssh = SshSettings{"bastion", 22, "me", SshAuth::agent()};
  open(tunnelled, std::nullopt, 32);
  SavedConnection forwarded = remote(core::EngineKind::MySql, "ssm");
  forwarded.ssm = core::SsmSettings{};
  open(forwarded, std::nullopt, 33);
  // This file is never created, so the handle is open while its database is missing.
  SavedConnection gone = sqlite_file("gone", work_.path() / "gone.sqlite");
  open(gone, std::nullopt, 34);
  // Shares the file of the "lite" connection but is read only, so a different answer comes from
  // that flag and not from the file.
  SavedConnection locked = sqlite_file("locked", db);
  locked.read_only = true;
  open(locked, std::nullopt, 35);

  struct Case {
    std::uint64_t conn;
    std::string dest;
    std::string error;  // "Kind: message"
  };
  const std::string dir = work_.path().string();
  // Some rows also fix the order of the checks. ".." is relative and has no file name, and the
  // missing name is what gets reported. link.sqlite already exists and leads to the database, and
  // the message about the database wins over the one about an existing file.
  const Case backups[] = {
      {99, dir + "/x.sqlite", "Lost: Connect before backing up this database."},
      {32, dir + "/x.dump", "Other: Back up is off: Not available over an SSH tunnel yet."},
      {33, dir + "/x.sql", "Other: Back up is off: Not available over an AWS SSM port forward yet."},
      {31, "/", "Other: The path needs a file name"},
      {31, dir + "/..", "Other: The path needs a file name"},
      {31, "..", "Other: The path needs a file name"},
      {31, "x.sqlite", "Other: The path to save to must be absolute"},
      {34, dir + "/x.sqlite", "NotFound: The database file was not found"},
      {31, dir + "/link.sqlite", "Other: Pick a different file: a backup cannot replace the database itself"},
      {31, dir + "/taken.sqlite", "Other: A file named taken.sqlite already exists there"},
      {31, dir + "/no/such/x.sqlite", "Other: The folder " + dir + "/no/such does not exist"},
  };
  for (const Case& c : backups) {
    auto refused = backup(c.conn, c.dest);
    ASSERT_FALSE(refused) << c.dest;
    EXPECT_EQ(std::string(core::debug_name(refused.error().kind)) + ": " + refused.error().message, c.error) << c.dest;
  }
  // The read-only refusal comes before any look at the content: taken.sqlite holds just "x", yet
  // handle 35 hears about editing while handle 31 hears that it is no SQLite database. The file
  // link is refused as a link, whereas the path through the linked folder is recognised as the
  // database itself.
  const Case restores[] = {
      {99, dir + "/x.sqlite", "Lost: Connect before restoring a backup."},
      {32, dir + "/x.dump", "Other: Restore is off: Not available over an SSH tunnel yet."},
      {35, dir + "/taken.sqlite", "ReadOnly: This connection is read only. Unlock editing first, then restore."},
      {31, "x.sqlite", "Other: The backup to restore must be an absolute path"},
      {31, dir + "/missing.sqlite", "NotFound: The backup file was not found"},
      {31, dir + "/link.sqlite", "Other: The backup is a link: pick the file itself"},
      {31, dir + "/folder.sqlite", "Other: The backup is not a file"},
      {31, db.string(), "Other: Pick a different file: the backup is the database itself"},
      {31, dir + "/alias/shop.sqlite", "Other: Pick a different file: the backup is the database itself"},
      {31, dir + "/empty.sqlite", "Other: The backup file is empty"},
      {31, dir + "/taken.sqlite", "Other: This file is not a SQLite database"},
  };
  for (const Case& c : restores) {
    auto refused = restore(c.conn, c.dest);
    ASSERT_FALSE(refused) << c.dest;
    EXPECT_EQ(std::string(core::debug_name(refused.error().kind)) + ": " + refused.error().message, c.error) << c.dest;
  }
  // Unconfirmed comes before any look at the path.
  auto unconfirmed = restore(31, "relative", false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().message, "Confirm the restore first");
  EXPECT_EQ(unconfirmed.error().hint,
            "Tables in the backup replace the ones there now. Back up first if you may want them.");
  EXPECT_TRUE(hidden_parts(work_.path()).empty());
  // No event of any kind is waiting, so none of the requests above got as far as a job that
  // reports something.
  EXPECT_FALSE(events_->try_recv());
}

TEST_F(BackupRunTest, BackupInfoOffersANameAndSaysWhyATaskIsOff) {
  // The system clock counts in UTC, so this is the UTC day. The format pads with zeros: month 3 is
  // written 03.
  const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  const std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()),
                                       static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
  const fs::path hidden = work_.path() / ".hidden";
  test::write_file(hidden, "");
  open(sqlite_file("hidden", hidden), std::nullopt, 71);
  SavedConnection nameless = remote(core::EngineKind::Postgres, "nameless");
  // Without a database name the suggestion falls back to "database" and the target is empty.
  nameless.database.reset();
  nameless.env = Environment::Prod;
  open(nameless, std::nullopt, 72);
  SavedConnection tunnelled = remote(core::EngineKind::MySql, "ssh");
  tunnelled.ssh = SshSettings{"bastion", 22, "me", SshAuth::agent()};
  open(tunnelled, std::nullopt, 73);
  SavedConnection locked = sqlite_file("locked", hidden);
  locked.read_only = true;
  open(locked, std::nullopt, 74);
  // Names the PostgreSQL tools would read as a connection string or an
  // option: both tasks are off, and no suggested name holds a slash.
  SavedConnection url_named = remote(core::EngineKind::Postgres, "url");
  url_named.database = "postgresql://x";
  open(url_named, std::nullopt, 75);
  SavedConnection dashed = remote(core::EngineKind::Postgres, "dash");
  dashed.database = "-dash db";
  open(dashed, std::nullopt, 76);

  test::ScopedEnv home("HOME", work_.path().string());
  struct Case {
    std::uint64_t conn;
    std::string suggested;
    std::string target;
    std::optional<std::string> backup_off;
    std::optional<std::string> restore_off;
  };
  const Case cases[] = {
      {71, ".hidden-" + date + ".sqlite", hidden.string(), std::nullopt, std::nullopt},
      {72, "database-" + date + ".dump", "", std::nullopt, std::nullopt},
      {73, "shop-" + date + ".sql", "shop", "Back up is off: Not available over an SSH tunnel yet.",
       "Restore is off: Not available over an SSH tunnel yet."},
      {74, ".hidden-" + date + ".sqlite", hidden.string(), std::nullopt,
       "This connection is read only. Unlock editing first, then restore."},
      {75, "postgresql:--x-" + date + ".dump", "postgresql://x",
       "The database name postgresql://x cannot be used with the backup tools",
       "The database name postgresql://x cannot be used with the backup tools"},
      {76, "-dash db-" + date + ".dump", "-dash db", "The database name -dash db cannot be used with the backup tools",
       "The database name -dash db cannot be used with the backup tools"},
  };
  for (const Case& c : cases) {
    auto info = backup_info(engine(), c.conn);
    ASSERT_TRUE(info) << c.conn << ": " << info.error().message;
    EXPECT_EQ(info->suggested_name, c.suggested) << c.conn;
    EXPECT_EQ(info->target, c.target) << c.conn;
    EXPECT_EQ(info->backup_off, c.backup_off) << c.conn;
    EXPECT_EQ(info->restore_off, c.restore_off) << c.conn;
    // Nothing in this test creates Downloads, so the folder is offered whether or not it exists.
    EXPECT_EQ(info->folder, work_.path() / "Downloads");
  }
  EXPECT_TRUE(backup_info(engine(), 72)->production);
  EXPECT_FALSE(backup_info(engine(), 71)->production);
  // These guards hide the outer HOME guard and are undone in reverse order at the end of the test.
  // With HOME unset the folder falls back to TMPDIR.
  test::ScopedEnv no_home("HOME", std::nullopt);
  test::ScopedEnv temp("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(backup_info(engine(), 71)->folder, fs::path("/var/tmp/x"));
  auto closed = backup_info(engine(), 70);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, core::ErrorKind::Lost);
}

TEST_F(BackupRunTest, SqliteBacksUpAndRestoresThroughSqlite3) {
  const fs::path db = work_.path() / "shop.sqlite";
  // Runs sqlite3 directly on the same file, apart from the engine, so the checks do not depend on
  // the code under test. Its output has one row a line.
  auto sql = [&](const std::string& statement) {
    auto ran = base::run_child_blocking({"/usr/bin/sqlite3", {db.string(), statement}}, std::chrono::seconds(30));
    EXPECT_TRUE(ran && ran->status.success());
    return ran ? ran->out : std::string();
  };
  sql("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items(name) VALUES ('pen'), ('ink')");
  open(sqlite_file("lite", db), std::nullopt, 41);

  const fs::path dest = work_.path() / "shop-copy.sqlite";
  auto job = backup(41, dest);
  ASSERT_TRUE(job) << job.error().message;
  JobEnd end = wait_end(*job);
  ASSERT_EQ(end.outcome, JobOutcome::completed()) << end.payloads.back();
  EXPECT_GT(fs::file_size(dest), 0u);
  EXPECT_EQ(end.payloads.front(), R"({"type":"started","operation":"backup","tool":"sqlite3","path":")" +
                                      dest.string() + R"(","message":"Backing up Lite..."})");
  // "exited" comes just before "done": the tool has ended successfully before the job reports the
  // backup as saved.
  EXPECT_EQ(end.payloads[end.payloads.size() - 2],
            R"({"type":"exited","tool":"sqlite3","status":"success","code":0,"signal":null})");

  // Both old rows are removed and a new one is added. A restore that merged instead of replacing
  // would leave "gone" in the result.
  sql("DELETE FROM items; INSERT INTO items(name) VALUES ('gone')");
  auto restored = restore(41, dest);
  ASSERT_TRUE(restored) << restored.error().message;
  JobEnd done = wait_end(*restored);
  ASSERT_EQ(done.outcome, JobOutcome::completed()) << done.payloads.back();
  EXPECT_EQ(done.payloads.back(), R"({"type":"done","operation":"restore","message":"Restored. Refresh the tables to see the result.","path":")" +
                                      dest.string() + "\"}");
  EXPECT_EQ(sql("SELECT name FROM items ORDER BY id"), "pen\nink\n");

  // An existing backup is replaced only when asked.
  auto again = backup(41, dest, true);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(wait_end(*again).outcome, JobOutcome::completed());
  EXPECT_TRUE(hidden_parts(work_.path()).empty());
}

// The hook takes no arguments, so the link to switch and its new target are passed to it through
// these globals. Both must be set before the hook is installed.
fs::path g_swing;
fs::path g_switch_to;
ino_t inode_of(const fs::path& path) {
  // Starts zeroed, so a path that cannot be read gives 0. stat follows links and reports the file
  // they lead to.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}
void switch_swing() {
  // Removes the link itself and leaves the folder it points to untouched.
  fs::remove(g_swing);
  fs::create_directory_symlink(g_switch_to, g_swing);
}

// The folder on the destination's path is switched to the data folder right
// after the checks: the dump programs write through the folder that was
// checked, sqlite3 through a part folder of the data folder, and the backup
// lands in the checked folder with no part left anywhere.
TEST_F(BackupRunTest, AFolderSwitchedAfterTheCheckNeitherMovesTheBackupNorLeavesParts) {
  const fs::path db = work_.path() / "lite.sqlite";
  ASSERT_TRUE(base::run_child_blocking({"/usr/bin/sqlite3", {db.string(), "CREATE TABLE t(a); INSERT INTO t VALUES (1)"}},
                                       std::chrono::seconds(30)));
  open(sqlite_file("lite", db), std::nullopt, 61);
  // SQLite is tested on every run, PostgreSQL only when a server is configured. The two write
  // their output differently, one through a part folder and one straight into a part file, so both
  // paths go through the same loop.
  std::vector<std::uint64_t> handles{61};
  std::optional<test::PgTestDatabase> database;
  if (auto server = test::postgres_settings()) {
    database.emplace(*server);
    ASSERT_TRUE(database->created());
    open(postgres("pgswing", *server, database->name()), server->password, 62);
    handles.push_back(62);
  }
  const fs::path data = engine().store->path().parent_path();
  const fs::path real = work_.path() / "real";
  fs::create_directory(real);
  g_swing = work_.path() / "swing";
  g_switch_to = data;
  // A baseline rather than an expectation of none: parts already in the data folder are not
  // counted against the backups.
  const auto data_before = hidden_parts(data);
  // The backup is given the name of the engine's own store. If the save followed the switched
  // link, it would land on the store file, the worst place it could go.
  const fs::path store_name = engine().store->path().filename();
  // Moving a new file over the old one gives the name a new inode, so comparing inodes shows a
  // replacement. There is nothing to compare unless the store is a regular file.
  const auto store_inode = fs::status(engine().store->path()).type() == fs::file_type::regular
                               ? std::optional<ino_t>(inode_of(engine().store->path()))
                               : std::nullopt;
  set_save_folder_hook(switch_swing);
  for (const std::uint64_t handle : handles) {
    SCOPED_TRACE(handle);
    // The hook left the link on the data folder in the round before, so each round points it back
    // to the checked folder. In the first round there is no link, and remove does nothing.
    fs::remove(g_swing);
    fs::create_directory_symlink(real, g_swing);
    // With overwriting allowed, a file that already has this name would not by itself stop a save
    // that went to the wrong folder.
    auto job = backup(handle, g_swing / store_name, true);
    ASSERT_TRUE(job) << job.error().message;
    JobEnd end = wait_end(*job);
    ASSERT_EQ(end.outcome, JobOutcome::completed()) << end.payloads.back();
    EXPECT_GT(fs::file_size(real / store_name), 0u);
    EXPECT_TRUE(hidden_parts(real).empty());
    EXPECT_EQ(hidden_parts(data), data_before);
    fs::remove(real / store_name);
  }
  // The hook is not tied to this fixture. Left in place, it would switch folders during the saves
  // of later tests.
  set_save_folder_hook(nullptr);
  // The store's own file was never replaced.
  if (store_inode) {
    EXPECT_EQ(inode_of(engine().store->path()), *store_inode);
  }
}

TEST_F(BackupRunTest, PostgresArchivesAndScriptsRoundTrip) {
  auto server = test::postgres_settings();
  if (!server) GTEST_SKIP() << "VESK_TEST_PG is not set";
  test::PgTestDatabase database(*server);
  ASSERT_TRUE(database.created());
  auto psql = [&](const std::string& statement) {
    base::ChildCommand command{"/usr/bin/psql",
                               {"-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", server->host, "-p",
                                std::to_string(server->port), "-U", server->user, "-d", database.name(), "-c",
                                statement}};
    command.env = {{"PGPASSWORD", server->password}};
    auto ran = base::run_child_blocking(std::move(command), std::chrono::seconds(30));
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : "");
    return ran ? ran->out : std::string();
  };
  psql("CREATE TABLE items(id int PRIMARY KEY, name text); INSERT INTO items VALUES (1, 'pen'), (2, 'ink')");

  open(postgres("pgreal", *server, database.name()), server->password, 51);

  const fs::path dest = work_.path() / "shop.dump";
  auto job = backup(51, dest);
  ASSERT_TRUE(job) << job.error().message;
  JobEnd end = wait_end(*job);
  ASSERT_EQ(end.outcome, JobOutcome::completed()) << (end.outcome.error ? end.outcome.error->message : "");
  EXPECT_EQ(read_text(dest).substr(0, 5), "PGDMP");

  // Changes the old rows and adds a third. The restore has to undo both, so it must replace the
  // table and not just write the rows 1 and 2 back.
  psql("UPDATE items SET name = 'changed'; INSERT INTO items VALUES (3, 'new')");
  auto restored = restore(51, dest);
  ASSERT_TRUE(restored) << restored.error().message;
  JobEnd done = wait_end(*restored);
  ASSERT_EQ(done.outcome, JobOutcome::completed()) << (done.outcome.error ? done.outcome.error->message : "");
  EXPECT_EQ(psql("SELECT id, name FROM items ORDER BY id"), "1|pen\n2|ink\n");

  const fs::path script = work_.path() / "fix.sql";
  // A script runs on top of what is there: it changes row 2 and drops nothing first.
  test::write_file(script, "UPDATE items SET name = 'script' WHERE id = 2;\n");
  auto scripted = restore(51, script);
  ASSERT_TRUE(scripted) << scripted.error().message;
  EXPECT_EQ(wait_end(*scripted).outcome, JobOutcome::completed());
  EXPECT_EQ(psql("SELECT name FROM items WHERE id = 2"), "script\n");

  // A failing script changes nothing: it runs in one transaction and stops
  // at its first error.
  test::write_file(script, "UPDATE items SET name = 'half' WHERE id = 1;\nSELECT no_such_column FROM items;\n");
  auto broken = restore(51, script);
  ASSERT_TRUE(broken);
  JobEnd failed = wait_end(*broken);
  ASSERT_EQ(failed.outcome.state, JobOutcome::State::Failed);
  EXPECT_TRUE(failed.outcome.error->message.starts_with("The restore failed: ")) << failed.outcome.error->message;
  // psql exits with 3 when a script fails while ON_ERROR_STOP is set. Other failures, such as a
  // lost connection, have other codes, so this also confirms that the option took effect.
  EXPECT_EQ(failed.outcome.error->detail, "psql exited with status 3");
  // The first statement had succeeded before the second one failed, so "pen" proves that it was
  // rolled back.
  EXPECT_EQ(psql("SELECT name FROM items WHERE id = 1"), "pen\n");
}

TEST_F(BackupRunTest, MariaDbDumpsAndRestoresAScript) {
  auto server = test::mysql_settings();
  if (!server) GTEST_SKIP() << "VESK_TEST_MYSQL is not set";
  // The process id keeps test runs that share a server at the same time from using each other's
  // database.
  const std::string name = "vesk_bk_" + std::to_string(::getpid());
  auto mysql = [&](const std::string& statement, const std::string& database) {
    base::ChildCommand command{"/usr/bin/mysql",
                               {"-N", "-B", "--skip-ssl", "-h", server->host, "-P", std::to_string(server->port), "-u",
                                server->user, "-e", statement, database}};
    command.env = {{"MYSQL_PWD", server->password}};
    auto ran = base::run_child_blocking(std::move(command), std::chrono::seconds(30));
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : "");
    return ran ? ran->out : std::string();
  };
  // Goes through the server's configured database because the new one does not exist yet. The DROP
  // clears what an earlier run with the same process id may have left.
  mysql("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name, server->database);
  mysql("CREATE TABLE items(id int PRIMARY KEY, name text); INSERT INTO items VALUES (1, 'pen'), (2, 'ink')", name);

  SavedConnection my;
  my.id = "myreal";
  my.name = "Maria";
  my.engine = core::EngineKind::MySql;
  my.host = server->host;
  my.port = server->port;
  my.username = server->user;
  my.database = name;
  my.ssl = SslMode::Off;
  open(my, server->password, 61);

  const fs::path dest = work_.path() / "shop.sql";
  auto job = backup(61, dest);
  ASSERT_TRUE(job) << job.error().message;
  JobEnd end = wait_end(*job);
  EXPECT_EQ(end.outcome, JobOutcome::completed()) << (end.outcome.error ? end.outcome.error->message : "");
  mysql("UPDATE items SET name = 'changed'", name);
  auto restored = restore(61, dest);
  ASSERT_TRUE(restored) << restored.error().message;
  JobEnd done = wait_end(*restored);
  EXPECT_EQ(done.outcome, JobOutcome::completed()) << (done.outcome.error ? done.outcome.error->message : "");
  // The dump drops and recreates the table, as mysqldump does by default, so the changed names do
  // not survive it.
  EXPECT_EQ(mysql("SELECT name FROM items ORDER BY id", name), "pen\nink\n");
  mysql("DROP DATABASE " + name, server->database);
}

// mysqldump and mysql take no TLS mode, only the options it is mapped to.
// Each mode is run against the MariaDB without TLS and the one with it.
TEST_F(BackupRunTest, MariaDbToolsRefuseWhatTheirTlsModeRefuses) {
  VESK_REQUIRE_MYSQL(plain);
  VESK_REQUIRE_MYSQL_TLS(tls);
  const test::TestAuthority other_authority(work_.path());
  const fs::path script = work_.path() / "empty.sql";
  // An empty script makes mysql connect and do nothing more, so its exit status depends on the
  // connection alone.
  test::write_file(script, "");
  // `runs` is the outcome expected of both tools. `server` gives the port, user and password,
  // while `host` is separate so the same server can be reached under a name its certificate does
  // not carry.
  struct Case {
    const char* what;
    const test::ServerSettings& server;
    std::string host;
    SslMode mode;
    std::string ca_file;
    bool runs;
  };
  const std::string own = tls.ca_file;
  const std::string other = other_authority.ca_file().string();
  const std::string unnamed = test::mysql_tls_unnamed_host;
  // The rows come in pairs that differ in one thing. verify-ca on the TLS server runs with its own
  // authority and fails with another one, and verify-full runs for the named host and fails for
  // the unnamed one, though the authority is the same.
  const Case cases[] = {
      {"prefer, server without TLS", plain, plain.host, SslMode::Prefer, "", true},
      {"require, server without TLS", plain, plain.host, SslMode::Require, "", false},
      {"verify-ca, server without TLS", plain, plain.host, SslMode::VerifyCa, own, false},
      {"off, TLS server", tls, tls.host, SslMode::Off, "", true},
      {"require, TLS server, its authority", tls, tls.host, SslMode::Require, own, true},
      // The tools refuse a server without TLS only while they check its
      // certificate, so require without a CA file trusts no private authority.
      {"require, TLS server, no CA file", tls, tls.host, SslMode::Require, "", false},
      {"verify-ca, its authority", tls, tls.host, SslMode::VerifyCa, own, true},
      {"verify-ca, another authority", tls, tls.host, SslMode::VerifyCa, other, false},
      {"verify-full, named host", tls, tls.host, SslMode::VerifyFull, own, true},
      {"verify-full, unnamed host", tls, unnamed, SslMode::VerifyFull, own, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedConnection connection;
    connection.id = "tls";
    connection.engine = core::EngineKind::MySql;
    connection.host = c.host;
    connection.port = c.server.port;
    connection.username = c.server.user;
    connection.database = c.server.database;
    connection.ssl = c.mode;
    if (!c.ca_file.empty()) connection.tls_ca_file = c.ca_file;
    // The commands are built directly, without a job, so the tool's own exit status and error text
    // can be examined.
    auto backup = build_backup_command(connection, c.server.password, work_.path() / "dump.sql", 10);
    ASSERT_TRUE(backup) << backup.error().message;
    auto restore = build_restore_command(connection, c.server.password, script, 10);
    ASSERT_TRUE(restore) << restore.error().message;
    for (ToolCommand* tool : {&*backup, &*restore}) {
      // The owner's option files must not decide the outcome.
      tool->command.env.emplace_back("HOME", work_.path().string());
      // The number is only borrowed: `input` still owns the descriptor, so the ToolCommand has to
      // outlive the run. -1 stands for a tool without an input.
      tool->command.input_fd = tool->input ? tool->input.get() : -1;
      auto ran = base::run_child_blocking(tool->command, std::chrono::seconds(30));
      ASSERT_TRUE(ran);
      EXPECT_EQ(ran->status.success(), c.runs) << tool->command.program << ": " << ran->err;
      if (!c.runs) {
        // A refused run must name SSL as the reason. A wrong password or an unreachable host would
        // fail as well and would otherwise pass for a TLS refusal.
        EXPECT_NE(ran->err.find("SSL"), std::string::npos) << ran->err;
      }
    }
  }
}

}  // namespace
}  // namespace vesk::engine
