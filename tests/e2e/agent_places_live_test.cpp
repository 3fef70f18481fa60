// The owner's run and the agents' SQL sessions on one PostgreSQL connection
// of a running app: every server session place agents may hold is held by
// an agent's sleeping statement when the owner's run asks for one, and the
// run still opens, their idle sessions closed for it once they end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/query_socket_fixture.h"
#include "support/process.h"
#include "support/test_servers.h"
#include "support/ws_client.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;

class AgentPlaces : public vesk::test::QuerySocketFixture {};

TEST_F(AgentPlaces, TheOwnersRunGetsAPlaceOnceAgentStatementsEnd) {
  VESK_REQUIRE_POSTGRES(pg);
  const char* address = std::getenv("VESK_TEST_PG");
  ASSERT_NE(address, nullptr);
  const std::string conn = connect_server("Live", "postgres", address);
  ASSERT_NE(conn, "(absent)");
  ASSERT_EQ(saved_ids_.size(), 1U);
  Value granted = ask("setAgentAccess", R"({"connectionId":)" + saved_ids_[0] + R"(,"level":"readOnly"})");
  ASSERT_EQ(outcome(granted), "ok") << json_text(&granted);

  vesk::test::WsClient agent(server_->port(), "/agent?token=" + server_->discovery_token());
  const std::string marker = "agent_sleep_" + std::to_string(::getpid());
  for (int i = 0; i < 16; ++i) {
    agent.send_text(R"({"id":)" + std::to_string(i + 1) +
                    R"(,"method":"agentCall","params":{"session":{"id":"s)" + std::to_string(i) +
                    R"(","client":"E2E"},"tool":{"tool":"run_query","connection":"Live","reason":"r",)"
                    R"("sql":"SELECT pg_sleep(4) AS )" +
                    marker + R"("}}})");
  }
  // Until fifteen statements are on the server, each holding a place: all
  // that agents may hold together.
  vesk::test::ProcessOptions options;
  options.env = {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}, {"PATH", "/usr/bin:/bin"}};
  const std::vector<std::string> count{
      "/usr/bin/psql", "-X", "-q", "-At", "-h", pg.host, "-p", std::to_string(pg.port), "-U", pg.user, "-d",
      pg.database, "-c",
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + marker +
          "%' AND pid <> pg_backend_pid()"};
  bool all_running = false;
  for (int tries = 0; tries < 2000 && !all_running; ++tries) {
    const auto counted = vesk::test::run_process(count, options);
    ASSERT_EQ(counted.exit_code, 0) << counted.err;
    all_running = counted.out.starts_with("15");
  }
  ASSERT_TRUE(all_running);

  // The agents' statements end within seconds; left waiting, the owner's
  // run opened only when an idle session timed out, minutes later.
  const auto asked = std::chrono::steady_clock::now();
  Value started = ask("runQuery", run_params(conn, 1, "SELECT 7 AS seven"));
  const std::string job = json_text(member(member(&started, "result"), "jobId"));
  ASSERT_NE(job, "null") << json_text(&started);
  const Value* ended = wait_push("run.ended", job);
  ASSERT_NE(ended, nullptr) << "the owner's run never got a place";
  EXPECT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("completed")");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(100));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(agent.read_text().has_value());
}

}  // namespace
