// An import through an unlocked read-only connection whose own session the
// server ends while its INSERT waits on another session's key, over "/ws"
// on PostgreSQL and MariaDB: the job fails as a lost connection, nothing is
// committed, the draft is kept, and editing is locked again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "e2e/live_sql_server.h"
#include "e2e/socket_session.h"
#include "support/process.h"

namespace vesk::test {
namespace {

using base::json::Value;

class ImportRelockLive : public SocketServerTest, public ::testing::WithParamInterface<SqlServer> {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(GetParam());
    if (!live) return;
    live_ = *live;
    table_ = "vt_relock_" + std::to_string(::getpid());
    live_.run("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ +
              " (id INT PRIMARY KEY, qty INT NOT NULL); INSERT INTO " + table_ + " VALUES (1, 10);");
    SocketServerTest::SetUp();
  }
  void TearDown() override {
    SocketServerTest::TearDown();
    if (!table_.empty()) live_.run("DROP TABLE IF EXISTS " + table_ + ";");
  }

  std::string result_of(const Value& reply, std::string_view key) {
    return json_text(member(member(&reply, "result"), key));
  }
  std::string rows() const { return live_.run("SELECT CONCAT(id, ':', qty) FROM " + table_ + " ORDER BY id;"); }

  // The session of the import's INSERT once it waits behind the holder's
  // key; empty when it never does.
  // On MariaDB the import's INSERT starts with its own settings
  // ("SET STATEMENT ... FOR INSERT ...").
  std::string waiting_insert() const {
    const std::string pattern = "INSERT%" + table_ + "%";
    const std::string sql =
        live_.postgres() ? "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE '" +
                               pattern + "' AND pid <> pg_backend_pid();"
                         : "SELECT id FROM information_schema.processlist WHERE info LIKE '%" + pattern +
                               "' AND id <> CONNECTION_ID();";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string found = live_.run(sql);
      while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
      if (!found.empty()) return found;
    }
    return {};
  }

  LiveSqlServer live_;
  std::string table_;
};

TEST_P(ImportRelockLive, AnImportWhoseSessionIsEndedLocksEditingAgain) {
  std::string spec = server_spec(live_.engine_word(), live_.address);
  const std::string writable = R"("readOnly":false)";
  spec.replace(spec.find(writable), writable.size(), R"("readOnly":true)");
  const std::string conn = save_and_connect("Live read-only", spec, password_from_url(live_.address));
  ASSERT_EQ(result_of(ask("unlock", R"({"conn":)" + conn + "}"), "access"), R"("writable")");

  const Value parsed = ask("importParse", R"({"conn":)" + conn + R"(,"format":"csv","text":"id,qty\n7,70\n8,80\n"})");
  ASSERT_EQ(outcome_of(parsed), "ok") << json_text(&parsed);
  const std::string draft = result_of(parsed, "draftId");
  const std::string target =
      R"({"kind":"existing","schema":)" + json_string(live_.schema()) + R"(,"name":)" + json_string(table_) + "}";
  ASSERT_EQ(outcome_of(ask("importMapping", R"({"draftId":)" + draft + R"(,"target":)" + target + "}")), "ok");
  ASSERT_EQ(result_of(ask("importValidate", R"({"draftId":)" + draft + "}"), "ready"), "true");

  // The holder's uncommitted row has a key the import writes too.
  const std::string before = rows();
  ChildProcess holder(live_.client(), live_.options());
  holder.write_input("BEGIN;\nINSERT INTO " + table_ + " VALUES (8, 0);\nSELECT 'held';\n");
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
  const Value started = ask("importStart", R"({"draftId":)" + draft + "}");
  ASSERT_EQ(outcome_of(started), "ok") << json_text(&started);
  const std::string job = result_of(started, "jobId");
  const std::string session = waiting_insert();
  ASSERT_FALSE(session.empty()) << "the import never reached the held key";
  live_.run(live_.postgres() ? "SELECT pg_terminate_backend(" + session + ");" : "KILL " + session + ";");

  const Value* ended = wait_job_push("job.ended", job);
  ASSERT_NE(ended, nullptr);
  const std::string end = json_text(member(ended, "data"));
  EXPECT_NE(end.find(R"("failed")"), std::string::npos) << end;
  EXPECT_NE(end.find(R"("kind":"lost")"), std::string::npos) << end;
  holder.write_input("ROLLBACK;\n");
  holder.wait();
  EXPECT_EQ(rows(), before);

  // Editing is locked again; the draft stays for another try once unlocked.
  EXPECT_EQ(outcome_of(ask("importStart", R"({"draftId":)" + draft + "}")),
            "readOnly: Editing is locked or disconnected. Preview remains available; unlock the connection before "
            "importing.");
  ASSERT_EQ(result_of(ask("unlock", R"({"conn":)" + conn + "}"), "access"), R"("writable")");
  EXPECT_EQ(outcome_of(ask("importStart", R"({"draftId":)" + draft + "}")),
            "refused: Validate this import before importing");
}

INSTANTIATE_TEST_SUITE_P(Servers, ImportRelockLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

}  // namespace
}  // namespace vesk::test
