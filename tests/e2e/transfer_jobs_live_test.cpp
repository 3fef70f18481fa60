// Import and export jobs through "/ws" on PostgreSQL and MariaDB: problems
// landing on their source rows, a run into an existing and a new table,
// each export format read back, and the jobs stopped while their statement
// waits on another session (cancelled, or their own session ended):
// nothing committed, an old file kept, no part folder left; an export
// whose server goes away mid-way fails as a lost connection; the part
// folder of an export whose process was killed goes with the next export;
// an export cut by a forced disconnect takes its server session with it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "core/ssh/tunnel/tunnel_test_support.h"
#include "e2e/live_sql_server.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/process.h"
#include "support/ws_client.h"

namespace {

using vesk::base::json::Value;
using vesk::test::ChildProcess;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::SqlServer;
using vesk::test::text_of;
using vesk::test::UiServerProcess;

std::string json_string(std::string_view text) { return vesk::base::json::to_string(Value(text)); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds `table` from another session until released: neither reads nor
// writes of it go on meanwhile.
std::string hold_sql(const LiveSqlServer& live, const std::string& table) {
  return live.postgres() ? "BEGIN;\nLOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE;\nSELECT 'held';\n"
                         : "LOCK TABLES " + table + " WRITE;\nSELECT 'held';\n";
}
std::string release_sql(const LiveSqlServer& live) { return live.postgres() ? "ROLLBACK;\n" : "UNLOCK TABLES;\n"; }

// The session whose statement starting with `verb` on `table` waits on a
// lock; empty until there is one.
// On MariaDB an import's statement starts with its own settings
// ("SET STATEMENT ... FOR INSERT ..."). Any statement naming the table
// matches there, the job's catalog readings too, so without a verb only a
// session waiting for the held table's lock is taken: one of those
// readings, caught while it runs on a loaded machine, is not the one the
// test means to stop.
std::string waiting_session(const LiveSqlServer& live, std::string_view verb, const std::string& table) {
  const std::string pattern = std::string(verb) + "%" + table + "%";
  std::string found =
      live.run(live.postgres() ? "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE '" +
                                     pattern + "' AND pid <> pg_backend_pid();"
                               : "SELECT id FROM information_schema.processlist WHERE info LIKE '%" + pattern +
                                     "' AND id <> CONNECTION_ID()" +
                                     (verb.empty() ? " AND state = 'Waiting for table metadata lock'" : "") + ";");
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
  return found;
}
void terminate_session(const LiveSqlServer& live, const std::string& session) {
  live.run(live.postgres() ? "SELECT pg_terminate_backend(" + session + ");" : "KILL " + session + ";");
}

// Passes connections on to the test server and stops passing the server's
// bytes on once one connection has carried `hold_after` of them: the client
// then waits in the middle of a result, where `cut` ends every connection,
// as a server that dies mid-way does.
class HoldingRelay {
 public:
  HoldingRelay(std::uint16_t target, std::size_t hold_after)
      : target_(target), hold_after_(hold_after), listener_(vesk::test::loopback_listener(port_)) {
    thread_ = std::thread([this] {
      vesk::test::accept_each(listener_.get(), stopping_, [this](int fd) {
        const int up = vesk::test::connect_loopback(target_).release();
        std::lock_guard lock(mutex_);
        live_.push_back(fd);
        if (up < 0) return;
        live_.push_back(up);
        workers_.emplace_back([this, fd, up] { carry(fd, up); });
      });
    });
  }
  ~HoldingRelay() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    cut();
    for (auto& worker : workers_) worker.join();
    for (int fd : live_) ::close(fd);
  }
  std::string port() const { return std::to_string(port_); }

  // False when no connection reached the limit within a minute.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return held_; });
  }
  void cut() {
    std::lock_guard lock(mutex_);
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void carry(int client, int server) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    std::size_t from_server = 0;
    for (bool open = true; open && ::poll(fds, 2, -1) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        open = n > 0 && vesk::test::send_all(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
        if (open && i == 1 && (from_server += static_cast<std::size_t>(n)) >= hold_after_) {
          // Only the client's side is watched from now on, for the cut.
          fds[1].fd = -1;
          std::lock_guard lock(mutex_);
          held_ = true;
          changed_.notify_all();
        }
      }
    }
  }

  std::uint16_t target_;
  std::size_t hold_after_;
  std::uint16_t port_ = 0;
  vesk::base::UniqueFd listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  // Closed by the destructor, after the workers, so no number is reused
  // while a worker may still poll it.
  std::vector<int> live_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

class TransferJobsLive : public ::testing::TestWithParam<SqlServer> {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(GetParam());
    if (!live) return;
    live_ = *live;
    table_ = "vt_xfer_" + std::to_string(::getpid());
    fresh_ = table_ + "_new";
    live_.run("DROP TABLE IF EXISTS " + table_ + "; DROP TABLE IF EXISTS " + fresh_ + "; CREATE TABLE " + table_ +
              " (id INT PRIMARY KEY, qty INT NOT NULL, note VARCHAR(40));"
              "INSERT INTO " + table_ + " VALUES (1, 10, 'pen'), (2, 20, NULL), (3, 30, 'it''s \"x\"');");
    client_ = std::make_unique<vesk::test::WsClient>(server_.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
    id_ = save_connection("Live", live_.port);
    connect();
  }
  // A connection to the test server's host at `port`; its id.
  std::string save_connection(std::string_view name, const std::string& port) {
    const std::string spec = R"({"engine":")" + live_.engine_word() + R"(","host":")" + live_.host + R"(","port":)" + port +
                             R"(,"user":")" + live_.user + R"(","database":")" + live_.database +
                             R"(","ssl":"prefer","readOnly":false,"tls":{}})";
    Value saved = ask("saveConnection", R"({"connection":{"name":)" + json_string(name) + R"(,"env":"dev","spec":)" + spec +
                                            R"(},"password":{"kind":"fromUrl","url":)" + json_string(live_.address) + "}}");
    EXPECT_EQ(outcome(saved), "ok") << text_of(saved);
    return text_of(member(member(member(saved, "result"), "connection"), "id"));
  }
  void connect() {
    Value connected = ask("connect", R"({"id":")" + id_ + R"("})");
    ASSERT_EQ(outcome(connected), "ok") << text_of(connected);
    conn_ = text_of(member(member(connected, "result"), "conn"));
  }
  void TearDown() override {
    if (!table_.empty()) live_.run("DROP TABLE IF EXISTS " + table_ + "; DROP TABLE IF EXISTS " + fresh_ + ";");
    client_.reset();
    if (!killed_) server_.stop();
  }

  // The reply to one request; pushes that come first are kept.
  Value ask(std::string_view method, std::string_view params) {
    const std::string id = std::to_string(++next_id_);
    client_->send_text(R"({"id":)" + id + R"(,"method":")" + std::string(method) + R"(","params":)" +
                       std::string(params) + "}");
    for (;;) {
      std::optional<Value> next = read_frame();
      if (!next) {
        ADD_FAILURE() << method << ": no reply";
        return Value();
      }
      if (member(*next, "id").is_null()) {
        pushes_.push_back(std::move(*next));
      } else if (text_of(member(*next, "id")) == id) {
        return std::move(*next);
      }
    }
  }
  std::optional<Value> read_frame() {
    const auto text = client_->read_text();
    if (!text) return std::nullopt;
    auto parsed = vesk::base::json::parse(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  static std::string outcome(const Value& reply) {
    const Value& error = member(reply, "error");
    if (error.is_null()) return "ok";
    return text_of(member(error, "kind")) + ": " + text_of(member(error, "message"));
  }
  static std::string result(const Value& reply, std::string_view key) { return text_of(member(member(reply, "result"), key)); }

  // The job's payloads up to its end, and the end's state.
  std::vector<std::string> job_payloads(const std::string& job, std::string* state = nullptr) {
    std::vector<std::string> payloads;
    for (std::size_t seen = 0;; ++seen) {
      for (; seen < pushes_.size(); ++seen) {
        const Value& data = member(pushes_[seen], "data");
        if (text_of(member(data, "jobId")) != job) continue;
        const std::string event = text_of(member(pushes_[seen], "event"));
        if (event == "job.progress") payloads.push_back(text_of(member(data, "data")));
        if (event == "job.ended") {
          if (state) *state = text_of(data);
          return payloads;
        }
      }
      std::optional<Value> next = read_frame();
      if (!next) {
        ADD_FAILURE() << "no end for job " << job;
        return payloads;
      }
      if (member(*next, "id").is_null()) pushes_.push_back(std::move(*next));
      --seen;
    }
  }

  // Ends the session of a job that waits behind a holder, or cancels the
  // job; the job's end state.
  std::string stop_waiting_job(const std::string& job, const std::string& session, bool end_session) {
    if (end_session) {
      terminate_session(live_, session);
    } else {
      EXPECT_EQ(text_of(member(ask("cancel", R"({"jobId":)" + job + "}"), "result")), R"({"known":true})");
    }
    std::string state;
    job_payloads(job, &state);
    return state;
  }

  std::string table_json(const std::string& name) const {
    return R"({"schema":)" + json_string(live_.schema()) + R"(,"name":)" + json_string(name) + "}";
  }
  // A validated draft of `csv` aimed at `target`; its id.
  std::string validated(std::string_view csv, const std::string& target) {
    Value parsed = ask("importParse", R"({"conn":)" + conn_ + R"(,"format":"csv","text":)" + json_string(csv) + "}");
    EXPECT_EQ(outcome(parsed), "ok") << text_of(parsed);
    const std::string draft = result(parsed, "draftId");
    Value mapped = ask("importMapping", R"({"draftId":)" + draft + R"(,"target":)" + target + "}");
    EXPECT_EQ(outcome(mapped), "ok") << text_of(mapped);
    Value checked = ask("importValidate", R"({"draftId":)" + draft + "}");
    EXPECT_EQ(result(checked, "ready"), "true") << text_of(checked);
    return draft;
  }
  std::string existing_target() const { return R"({"kind":"existing","schema":)" + json_string(live_.schema()) + R"(,"name":)" + json_string(table_) + "}"; }

  std::string export_params(const std::string& format, const std::filesystem::path& path, std::string_view scope = R"({"kind":"all"})") const {
    return R"({"conn":)" + conn_ + R"(,"spec":{"table":)" + table_json(table_) + R"(,"format":")" + format +
           R"(","scope":)" + std::string(scope) + R"(,"path":)" + json_string(path.string()) +
           R"(,"overwrite":true,"options":{}}})";
  }
  // One line a row, the same on both servers.
  std::string rows() const {
    return live_.run("SELECT CONCAT(id, ':', qty, ':', COALESCE(note, '-')) FROM " + table_ + " ORDER BY id;");
  }

  // Waits until a statement of the job (`verb` on `table`) waits behind the
  // holder; its session.
  std::string wait_behind_holder(std::string_view verb, const std::string& table) {
    std::string session;
    for (int attempt = 0; attempt < 600 && session.empty(); ++attempt) session = waiting_session(live_, verb, table);
    EXPECT_FALSE(session.empty()) << "the job never reached the held table";
    return session;
  }

  LiveSqlServer live_;
  UiServerProcess server_;
  std::unique_ptr<vesk::test::WsClient> client_;
  std::vector<Value> pushes_;
  std::uint64_t next_id_ = 0;
  std::string id_;
  std::string conn_;
  std::string table_;
  std::string fresh_;
  bool killed_ = false;
};

TEST_P(TransferJobsLive, ImportsIntoAnExistingAndANewTable) {
  // A bad integer and a repeated key land on their own source rows.
  Value parsed = ask("importParse", R"({"conn":)" + conn_ + R"(,"format":"csv","text":"id,qty\n4,5\n5,many\n4,7\n"})");
  const std::string draft = result(parsed, "draftId");
  ASSERT_EQ(outcome(ask("importMapping", R"({"draftId":)" + draft + R"(,"target":)" + existing_target() + "}")), "ok");
  Value checked = ask("importValidate", R"({"draftId":)" + draft + "}");
  std::vector<std::string> problems;
  for (const Value& problem : member(member(checked, "result"), "problems").as_array()) {
    problems.push_back(text_of(member(problem, "text")));
  }
  EXPECT_EQ(problems, (std::vector<std::string>{"Row 2, qty: Use a whole number",
                                                "Row 3: Repeats 4 of row 1; the database will refuse it"}));

  const std::string fixed = validated("id,qty,note\n4,40,\n5,50,five\n", existing_target());
  Value started = ask("importStart", R"({"draftId":)" + fixed + "}");
  ASSERT_EQ(outcome(started), "ok") << text_of(started);
  std::string state;
  std::vector<std::string> payloads = job_payloads(result(started, "jobId"), &state);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(), R"({"type":"imported","rows":2,"message":"Imported 2 rows in one committed transaction","table":)" +
                                 table_json(table_) + R"(,"created":false})");
  EXPECT_EQ(rows(), "1:10:pen\n2:20:-\n3:30:it's \"x\"\n4:40:-\n5:50:five\n");

  const std::string made = validated("sku,label\nS1,first\nS2,second\n",
                                     R"({"kind":"new","schema":)" + json_string(live_.schema()) + R"(,"name":)" +
                                         json_string(fresh_) + "}");
  started = ask("importStart", R"({"draftId":)" + made + "}");
  ASSERT_EQ(outcome(started), "ok") << text_of(started);
  payloads = job_payloads(result(started, "jobId"), &state);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(), R"({"type":"imported","rows":2,"message":"Imported 2 rows in one committed transaction","table":)" +
                                 table_json(fresh_) + R"(,"created":true})");
  EXPECT_EQ(live_.run("SELECT CONCAT(sku, '=', label) FROM " + fresh_ + " ORDER BY sku;"), "S1=first\nS2=second\n");
  EXPECT_EQ(outcome(ask("importValidate", R"({"draftId":)" + made + "}")), "notFound: This import is no longer available");
}

// A cancel, or the import's session ended, while its INSERT waits on a
// key another session inserted: the job says so, no row is committed, and
// the draft stays for another try.
TEST_P(TransferJobsLive, AnImportStoppedWhileItWaitsCommitsNothing) {
  const std::string before = rows();
  for (const bool end_session : {false, true}) {
    SCOPED_TRACE(end_session ? "session ended" : "cancelled");
    const std::string draft = validated("id,qty\n7,70\n8,80\n", existing_target());
    // The holder's uncommitted row has a key the import writes too.
    ChildProcess holder(live_.client(), live_.options());
    holder.write_input("BEGIN;\nINSERT INTO " + table_ + " VALUES (8, 0, NULL);\nSELECT 'held';\n");
    ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
    Value started = ask("importStart", R"({"draftId":)" + draft + "}");
    ASSERT_EQ(outcome(started), "ok") << text_of(started);
    const std::string job = result(started, "jobId");
    const std::string session = wait_behind_holder("INSERT", table_);
    const std::string state = stop_waiting_job(job, session, end_session);
    holder.write_input("ROLLBACK;\n");
    holder.wait();
    if (end_session) {
      EXPECT_NE(state.find(R"("failed")"), std::string::npos) << state;
      EXPECT_NE(state.find(R"("kind":"lost")"), std::string::npos) << state;
    } else {
      EXPECT_NE(state.find(R"("cancelled")"), std::string::npos) << state;
    }
    EXPECT_EQ(rows(), before);
    // The draft is kept, no longer validated.
    EXPECT_EQ(outcome(ask("importStart", R"({"draftId":)" + draft + "}")), "refused: Validate this import before importing");
  }
}

TEST_P(TransferJobsLive, EachExportFormatReadsBack) {
  const std::filesystem::path folder = server_.home();
  std::string state;
  auto export_to = [&](const std::string& format, std::string_view scope = R"({"kind":"all"})") {
    const std::filesystem::path path = folder / ("items." + format);
    Value started = ask("exportStart", export_params(format, path, scope));
    EXPECT_EQ(outcome(started), "ok") << text_of(started);
    const std::vector<std::string> payloads = job_payloads(result(started, "jobId"), &state);
    EXPECT_NE(state.find(R"("completed")"), std::string::npos) << state;
    EXPECT_FALSE(payloads.empty());
    const std::string written = read_file(path);
    if (!payloads.empty()) {
      EXPECT_TRUE(payloads.back().starts_with(R"({"type":"exported",)")) << payloads.back();
      EXPECT_NE(payloads.back().find(R"("bytes":)" + std::to_string(written.size())), std::string::npos);
    }
    return written;
  };

  EXPECT_EQ(export_to("csv"), "id,qty,note\n1,10,pen\n2,20,\n3,30,\"it's \"\"x\"\"\"\n");
  EXPECT_EQ(export_to("json"), R"([
{"id":1,"qty":10,"note":"pen"},
{"id":2,"qty":20,"note":null},
{"id":3,"qty":30,"note":"it's \"x\""}
]
)");
  EXPECT_EQ(export_to("csv", R"({"kind":"selected","columns":["id"],"rows":[["3"],["1"]]})"),
            "id,qty,note\n1,10,pen\n3,30,\"it's \"\"x\"\"\"\n");
  EXPECT_EQ(export_to("json", R"({"kind":"filtered","query":{"filters":[{"column":"qty","op":"Gt","value":"15"}]}})"),
            R"([
{"id":2,"qty":20,"note":null},
{"id":3,"qty":30,"note":"it's \"x\""}
]
)");

  // The SQL file puts the same rows back into the emptied table.
  const std::string before = rows();
  const std::string sql = export_to("sql");
  live_.run("DELETE FROM " + table_ + ";");
  live_.run(sql);
  EXPECT_EQ(rows(), before) << sql;
}

TEST_P(TransferJobsLive, AnExportStoppedWhileItWaitsKeepsTheOldFile) {
  const std::filesystem::path path = server_.home() / "kept.csv";
  for (const bool end_session : {false, true}) {
    SCOPED_TRACE(end_session ? "session ended" : "cancelled");
    std::ofstream(path) << "old contents\n";
    ChildProcess holder(live_.client(), live_.options());
    holder.write_input(hold_sql(live_, table_));
    ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
    Value started = ask("exportStart", export_params("csv", path));
    ASSERT_EQ(outcome(started), "ok") << text_of(started);
    const std::string job = result(started, "jobId");
    // PostgreSQL reads through a cursor, so any statement on the table counts.
    const std::string session = wait_behind_holder("", table_);
    const std::string state = stop_waiting_job(job, session, end_session);
    holder.write_input(release_sql(live_));
    holder.wait();
    if (end_session) {
      // The same kind and words on both servers.
      EXPECT_NE(state.find(R"("failed")"), std::string::npos) << state;
      EXPECT_NE(state.find(R"("kind":"lost","message":"Connection lost")"), std::string::npos) << state;
    } else {
      EXPECT_NE(state.find(R"("cancelled")"), std::string::npos) << state;
    }
    EXPECT_EQ(read_file(path), "old contents\n");
    for (const auto& entry : std::filesystem::directory_iterator(server_.home())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
  }
}

// A forced disconnect while an export waits on a lock ends the export's own
// server session with it, long before the lock frees.
TEST_P(TransferJobsLive, AnExportCutByAForcedDisconnectEndsItsSession) {
  ChildProcess holder(live_.client(), live_.options());
  holder.write_input(hold_sql(live_, table_));
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
  Value started = ask("exportStart", export_params("csv", server_.home() / "cut.csv"));
  ASSERT_EQ(outcome(started), "ok") << text_of(started);
  const std::string job = result(started, "jobId");
  const std::string session = wait_behind_holder("", table_);
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(outcome(ask("disconnect", R"({"id":")" + id_ + R"(","force":true})")), "ok");
  std::string state;
  job_payloads(job, &state);
  EXPECT_EQ(state.find(R"("completed")"), std::string::npos) << state;
  const std::string alive = live_.postgres() ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + session + ";"
                                             : "SELECT count(*) FROM information_schema.processlist WHERE id = " +
                                                   session + ";";
  std::string count = live_.run(alive);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (count != "0\n" && std::chrono::steady_clock::now() < limit) count = live_.run(alive);
  EXPECT_EQ(count, "0\n") << "the export's session still waits on the held table";
  holder.write_input(release_sql(live_));
  holder.wait();
}

// A server that goes away in the middle of an export's rows: the job fails
// with the same kind and words on both servers, and leaves no file.
TEST_P(TransferJobsLive, AnExportWhoseServerGoesAwayMidWayFailsAsALostConnection) {
  // About 10 MB of rows, read in several pages.
  live_.run("CREATE TABLE " + fresh_ + " (id INT PRIMARY KEY, note VARCHAR(200));"
            "INSERT INTO " + fresh_ + " (id, note) WITH d AS (SELECT 0 AS n UNION ALL SELECT 1 UNION ALL SELECT 2 "
            "UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 "
            "UNION ALL SELECT 8 UNION ALL SELECT 9) SELECT 1 + a.n + 10 * b.n + 100 * c.n + 1000 * e.n + 10000 * f.n, "
            "REPEAT('x', 100) FROM d a, d b, d c, d e, d f;");
  HoldingRelay relay(static_cast<std::uint16_t>(std::stoi(live_.port)), 4 << 20);
  id_ = save_connection("Relayed", relay.port());
  connect();
  const std::filesystem::path path = server_.home() / "cut.csv";
  Value started = ask("exportStart", R"({"conn":)" + conn_ + R"(,"spec":{"table":)" + table_json(fresh_) +
                                         R"(,"format":"csv","scope":{"kind":"all"},"path":)" +
                                         json_string(path.string()) + R"(,"overwrite":true,"options":{}}})");
  ASSERT_EQ(outcome(started), "ok") << text_of(started);
  ASSERT_TRUE(relay.wait_until_held());
  relay.cut();
  std::string state;
  job_payloads(result(started, "jobId"), &state);
  EXPECT_NE(state.find(R"("failed")"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("kind":"lost","message":"Connection lost")"), std::string::npos) << state;
  EXPECT_FALSE(std::filesystem::exists(path));
  for (const auto& entry : std::filesystem::directory_iterator(server_.home())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

// The export's part folder is made before its rows are read, so a process
// killed while the read waits leaves it; the next export of that name, by
// the restarted process, takes it away and leaves only its own file.
TEST_P(TransferJobsLive, AKilledExportsPartFolderGoesWithTheNextExport) {
  const std::filesystem::path home = server_.home();
  const std::filesystem::path path = home / "killed.csv";
  const auto parts = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".killed.csv.vesk-") && name.ends_with(".part")) found.push_back(name);
    }
    return found;
  };
  ChildProcess holder(live_.client(), live_.options());
  holder.write_input(hold_sql(live_, table_));
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
  Value started = ask("exportStart", export_params("csv", path));
  ASSERT_EQ(outcome(started), "ok") << text_of(started);
  wait_behind_holder("", table_);
  ASSERT_EQ(parts().size(), 1U);

  client_.reset();
  killed_ = true;
  server_.stop(SIGKILL);
  holder.write_input(release_sql(live_));
  holder.wait();
  EXPECT_EQ(parts().size(), 1U) << "the killed export left no part folder";

  UiServerProcess again(server_.data(), vesk::test::server_command(server_.data()),
                        vesk::test::server_environment(home));
  client_ = std::make_unique<vesk::test::WsClient>(again.port(),
                                                   "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
  connect();
  started = ask("exportStart", export_params("csv", path));
  ASSERT_EQ(outcome(started), "ok") << text_of(started);
  std::string state;
  job_payloads(result(started, "jobId"), &state);
  EXPECT_NE(state.find(R"("completed")"), std::string::npos) << state;
  EXPECT_EQ(read_file(path), "id,qty,note\n1,10,pen\n2,20,\n3,30,\"it's \"\"x\"\"\"\n");
  EXPECT_EQ(parts(), std::vector<std::string>{});
  client_.reset();
  again.stop();
}

INSTANTIATE_TEST_SUITE_P(Servers, TransferJobsLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

}  // namespace
