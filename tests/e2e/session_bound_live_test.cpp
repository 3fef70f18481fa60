// A storm of runs and stops over the tabs of one PostgreSQL connection,
// through the real server's "/ws": the server sessions the app holds at
// once stay within the bound of one connection, the tabs keep working
// afterwards, and every stopped run ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/live_sql_server.h"
#include "e2e/query_socket_fixture.h"
#include "e2e/session_peak.h"
#include "support/temp_dir.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;

// The pool's 4, 16 run and SQL-session connections and 2 cancel logins
// (docs/architecture.md, "Server sessions of a connection").
constexpr int sessions_of_one_connection = 4 + 16 + 2;
constexpr int tabs = 10;
constexpr int pairs = 200;

class SessionBoundLive : public vesk::test::QuerySocketFixture {
 protected:
  void SetUp() override {
    live_ = vesk::test::LiveSqlServer::for_test(vesk::test::SqlServer::Postgres);
    if (!live_) return;
    application_ = "vesk-storm-" + std::to_string(::getpid());
    vesk::test::ProcessOptions options = vesk::test::server_environment(home_.path());
    options.env["PGAPPNAME"] = application_;
    server_ = std::make_unique<vesk::test::UiServerProcess>(std::vector<std::string>{}, options);
    socket_ = std::make_unique<vesk::test::SocketSession>(server_->port());
    conn_ = connect_server("Storm", "postgres", live_->address);
    ASSERT_NE(conn_, "(absent)");
  }
  void TearDown() override {
    if (server_) QuerySocketFixture::TearDown();
  }

  std::string ended_state(const std::string& job) {
    const Value* ended = wait_push("job.ended", job);
    return ended ? json_text(member(member(member(ended, "data"), "outcome"), "state")) : "(none)";
  }

  vesk::test::TempDir home_;
  std::optional<vesk::test::LiveSqlServer> live_;
  std::string application_;
  std::string conn_;
};

TEST_F(SessionBoundLive, ACancelStormStaysWithinTheSessionsOfOneConnection) {
  vesk::test::SessionPeak peak(live_->address, application_);
  ASSERT_TRUE(peak.watching());
  std::vector<std::string> jobs;
  for (int pair = 0; pair < pairs; ++pair) {
    const int tab = 1 + pair % tabs;
    Value started = ask("runQuery", run_params(conn_, tab, "SELECT pg_sleep(1)"));
    if (json_text(member(member(&started, "result"), "status")) == R"("started")") {
      jobs.push_back(json_text(member(member(&started, "result"), "jobId")));
    }
    ask("stopRun", R"({"conn":)" + conn_ + R"(,"tab":)" + std::to_string(tab) + "}");
  }
  ASSERT_FALSE(jobs.empty());
  for (const std::string& job : jobs) EXPECT_NE(ended_state(job), "(none)") << job;
  // Every tab still runs, on a session it reuses or gets once one is free.
  for (int tab = 1; tab <= tabs; ++tab) {
    Value started = ask("runQuery", run_params(conn_, tab, "SELECT 1"));
    ASSERT_EQ(json_text(member(member(&started, "result"), "status")), R"("started")") << json_text(&started);
    EXPECT_EQ(ended_state(json_text(member(member(&started, "result"), "jobId"))), R"("completed")") << tab;
  }
  const int most = peak.stop();
  EXPECT_GT(most, 0);
  EXPECT_LE(most, sessions_of_one_connection);
}

}  // namespace
