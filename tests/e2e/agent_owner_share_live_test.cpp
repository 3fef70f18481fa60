// Agents beside the owner on one PostgreSQL or MariaDB connection of a
// running app, agents being real "vesk mcp" processes carried to the app
// (and, for a crowd, sessions over the app's "/agent" socket): more agents
// sleep in their statements than the connection has session places and the
// owner's runs still end; the owner's level "off", the owner's query
// time-out, an agent that goes and an agent that is killed stop agents'
// statements on the server; a run the vanished server never took answers
// as an error; a connection text naming another database leaves the
// owner's tabs on theirs; and agents' open tabs are bounded by count.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ssh/tunnel/tunnel_test_support.h"
#include "e2e/live_sql_server.h"
#include "e2e/mcp_agent.h"
#include "e2e/query_socket_fixture.h"
#include "engine/support/raw_db.h"
#include "support/ws_client.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::LiveSqlServer;
using vesk::test::McpAgent;
using vesk::test::member;
using vesk::test::SqlServer;
using vesk::test::ToolAnswer;

// The run and SQL-session places of one connection, and the agents' share
// of them (docs/core/engine.md, "Server sessions of a connection").
constexpr int places = 16;
constexpr int agents_share = places - 1;

const std::string stopped_for_access =
    "The owner changed this connection's access for agents while the statement ran, so VESK stopped it.";

class AgentOwnerShareLive : public vesk::test::QuerySocketFixture, public ::testing::WithParamInterface<SqlServer> {
 protected:
  void SetUp() override {
    live_ = LiveSqlServer::for_test(GetParam());
    if (!live_) return;
    QuerySocketFixture::SetUp();
    marker_ = "vesk_share_" + std::to_string(::getpid());
    conn_ = connect_server("Live", live_->engine_word(), live_->address);
    ASSERT_NE(conn_, "(absent)");
    grant(saved_ids_.back(), "readOnly");
  }
  void TearDown() override {
    agents_.clear();
    if (server_) QuerySocketFixture::TearDown();
  }

  void grant(const std::string& id, const std::string& level) {
    Value set = ask("setAgentAccess", R"({"connectionId":)" + id + R"(,"level":")" + level + R"("})");
    ASSERT_EQ(outcome(set), "ok") << json_text(&set);
  }

  McpAgent& new_agent() {
    agents_.push_back(std::make_unique<McpAgent>(server_->home(), server_->data()));
    return *agents_.back();
  }

  // A statement that sleeps for ten minutes, found on the server by `tag`.
  std::string sleep_sql(const std::string& tag) const {
    return std::string(live_->postgres() ? "SELECT pg_sleep(600) AS " : "SELECT SLEEP(600) AS ") + tag;
  }
  // A statement that fails when stopped: MariaDB's SLEEP returns 1 when its
  // query is killed, and the run then completed, so there a long scan,
  // of rows it cannot count from the sequence's size, which the server
  // ends with "Query execution was interrupted".
  std::string stoppable_sql(const std::string& tag) const {
    if (live_->postgres()) return sleep_sql(tag);
    return "SELECT COUNT(*) AS " + tag + " FROM seq_1_to_1000000000000 WHERE MOD(seq, 2) = 3";
  }
  static std::string query_args(const std::string& connection, const std::string& sql) {
    return R"({"connection":)" + json_string(connection) + R"(,"reason":"r","sql":)" + json_string(sql) + "}";
  }

  // The statements the server is running whose text holds `tag`.
  int running(const std::string& tag) const {
    const std::string counted = live_->run(
        live_->postgres() ? "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + tag +
                                "%' AND pid <> pg_backend_pid();"
                          : "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%" + tag +
                                "%' AND id <> CONNECTION_ID();");
    return counted.empty() ? -1 : std::stoi(counted);
  }
  // Asks the server until `count` statements of `tag` run; false when they
  // never do (the limit only turns a hang into a failure).
  bool wait_running(const std::string& tag, int count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
    while (std::chrono::steady_clock::now() < deadline) {
      if (running(tag) == count) return true;
    }
    return false;
  }

  // The owner's run in `tab`: the state its end reports.
  std::string owner_run(const std::string& conn, int tab, const std::string& sql) {
    Value started = ask("runQuery", run_params(conn, tab, sql));
    const std::string job = json_text(member(member(&started, "result"), "jobId"));
    if (job == "(absent)") return "not started: " + json_text(&started);
    const Value* ended = wait_push("run.ended", job);
    return ended ? json_text(member(member(member(ended, "data"), "outcome"), "state")) : "(no end)";
  }

  std::optional<LiveSqlServer> live_;
  std::string marker_;
  std::string conn_;
  std::vector<std::unique_ptr<McpAgent>> agents_;
};

// Two agents are real "vesk mcp" processes; the others' sessions come over
// one socket to the app's "/agent", the door "vesk mcp" carries calls to, so
// that a loaded machine starts no fifteen processes more.
TEST_P(AgentOwnerShareLive, AgentsLeaveTheOwnerAPlaceAndStopAtTheLevelOff) {
  constexpr int carried = 2;
  constexpr int on_the_door = places + 1 - carried;
  // A tab of the owner's with its session open before the agents come.
  ASSERT_EQ(owner_run(conn_, 1, "SELECT 1"), R"("completed")");
  for (int i = 0; i < carried; ++i) new_agent();
  std::vector<std::string> calls;
  for (auto& agent : agents_) calls.push_back(agent->start("run_query", query_args("Live", sleep_sql(marker_))));
  vesk::test::WsClient door(server_->port(), "/agent?token=" + server_->discovery_token());
  for (int i = 0; i < on_the_door; ++i) {
    door.send_text(R"({"id":)" + std::to_string(i + 1) + R"(,"method":"agentCall","params":{"session":{"id":"share-)" +
                   std::to_string(i) + R"(","client":"E2E"},"tool":{"tool":"run_query","connection":"Live",)" +
                   R"("reason":"r","sql":)" + json_string(sleep_sql(marker_)) + "}}}");
  }
  ASSERT_TRUE(wait_running(marker_, agents_share)) << running(marker_);

  // The open tab and a new one both run while every agent statement sleeps.
  EXPECT_EQ(owner_run(conn_, 1, "SELECT 2"), R"("completed")");
  EXPECT_EQ(owner_run(conn_, 2, "SELECT 3"), R"("completed")");
  EXPECT_EQ(running(marker_), agents_share);

  grant(saved_ids_.back(), "off");
  EXPECT_TRUE(wait_running(marker_, 0)) << running(marker_);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const ToolAnswer answer = agents_[i]->answer(calls[i]);
    EXPECT_TRUE(answer.is_error) << i;
    EXPECT_EQ(answer.text, stopped_for_access) << i;
  }
  for (int i = 0; i < on_the_door; ++i) {
    const std::optional<std::string> frame = door.read_text();
    ASSERT_TRUE(frame) << i;
    const auto reply = vesk::base::json::parse(*frame);
    ASSERT_TRUE(reply) << *frame;
    const Value* result = member(&*reply, "result");
    EXPECT_EQ(json_text(member(result, "isError")), "true") << *frame;
    EXPECT_EQ(json_text(member(result, "text")), json_string(stopped_for_access)) << *frame;
  }
}

// An agent that goes (its input closed) and one that is killed leave no
// statement running; the owner's shorter query time-out ends one too.
TEST_P(AgentOwnerShareLive, AgentStatementsEndWithTheirAgentAndAtTheOwnersTimeOut) {
  const std::string closed = marker_ + "_closed";
  const std::string killed = marker_ + "_killed";
  McpAgent& going = new_agent();
  McpAgent& dying = new_agent();
  (void)going.start("run_query", query_args("Live", sleep_sql(closed)));
  (void)dying.start("run_query", query_args("Live", sleep_sql(killed)));
  ASSERT_TRUE(wait_running(closed, 1));
  ASSERT_TRUE(wait_running(killed, 1));
  going.close();
  dying.process().signal(SIGKILL);
  EXPECT_TRUE(wait_running(closed, 0)) << running(closed);
  EXPECT_TRUE(wait_running(killed, 0)) << running(killed);

  ASSERT_EQ(outcome(ask("patchSettings", R"({"editor":{"queryTimeoutSecs":1}})")), "ok");
  const std::string timed = marker_ + "_timed";
  const ToolAnswer answer = new_agent().call("run_query", query_args("Live", stoppable_sql(timed)));
  EXPECT_TRUE(answer.is_error);
  EXPECT_TRUE(answer.text.starts_with("Stopped by the query timeout after 1 second.")) << answer.text;
  EXPECT_TRUE(wait_running(timed, 0)) << running(timed);
}

TEST_P(AgentOwnerShareLive, AnotherDatabaseNamedByAnAgentLeavesTheOwnersTabWhereItIs) {
  const std::string other = marker_ + "_other";
  live_->run("DROP DATABASE IF EXISTS " + other + "; CREATE DATABASE " + other + ";");
  Value tab = ask("openTab", R"({"connection":)" + saved_ids_.back() + R"(,"kind":"query"})");
  ASSERT_EQ(outcome(tab), "ok") << json_text(&tab);
  const int tab_id = std::stoi(json_text(member(member(&tab, "result"), "id")));

  const ToolAnswer refused = new_agent().call("list_objects", R"({"connection":)" + json_string("Live/" + other) + "}");
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, "The owner has unsaved work in VESK on " + live_->database +
                              " (1 tab is open on it and would run on " + other + ": Query 1.), so VESK did not "
                              "switch to " + other + ". Ask the owner to switch to " + other +
                              " in VESK, then try again.");

  const std::string current = live_->postgres() ? "SELECT current_database()" : "SELECT DATABASE()";
  Value started = ask("runQuery", run_params(conn_, tab_id, current));
  const std::string job = json_text(member(member(&started, "result"), "jobId"));
  ASSERT_NE(wait_push("run.ended", job), nullptr);
  Value rows = ask("resultRows", R"({"conn":)" + conn_ + R"(,"tab":)" + std::to_string(tab_id) + R"(,"run":)" + job +
                                     R"(,"index":0,"offset":0,"limit":5})");
  EXPECT_EQ(json_text(member(member(&rows, "result"), "rows")), "[[" + json_string(live_->database) + "]]");
  live_->run("DROP DATABASE IF EXISTS " + other + ";");
}

// The server goes away under an open connection: every later agent run
// fails before any statement, and says so.
TEST_P(AgentOwnerShareLive, ARunTheVanishedServerNeverTookIsAnError) {
  vesk::test::CuttableRelay relay(static_cast<std::uint16_t>(std::stoi(live_->port)));
  auto url = boost::urls::parse_uri(live_->address);
  ASSERT_TRUE(url);
  boost::urls::url relayed = *url;
  relayed.set_host("127.0.0.1");
  relayed.set_port(std::to_string(relay.port()));
  ASSERT_NE(connect_server("Relayed", live_->engine_word(), relayed.buffer()), "(absent)");
  grant(saved_ids_.back(), "readOnly");
  McpAgent& agent = new_agent();
  ASSERT_FALSE(agent.call("run_query", query_args("Relayed", "SELECT 1")).is_error);

  relay.cut();
  for (int i = 0; i < 3; ++i) {
    const ToolAnswer answer = agent.call("run_query", query_args("Relayed", "SELECT 1"));
    EXPECT_TRUE(answer.is_error) << i << ": " << answer.text;
    EXPECT_EQ(answer.text.find("statements ran"), std::string::npos) << answer.text;
  }
  EXPECT_EQ(vesk::test::RawDb(server_->data() / "vesk.db")
                .rows("SELECT outcome FROM agent_activity WHERE connection_name = 'Relayed' ORDER BY id"),
            (std::vector<std::string>{"ran", "failed", "failed", "failed"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, AgentOwnerShareLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

// Agents' open tabs stop at their bound; one the owner closes makes room.
class AgentTabBound : public vesk::test::QuerySocketFixture {};

TEST_F(AgentTabBound, AgentsOpenAtMostFiftyTabs) {
  const std::filesystem::path file = server_->home() / "shop.db";
  vesk::test::RawDb(file).exec("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  ASSERT_NE(connect_sqlite_file("Shop", file), "(absent)");
  Value set = ask("setAgentAccess", R"({"connectionId":)" + saved_ids_.back() + R"(,"level":"readOnly"})");
  ASSERT_EQ(outcome(set), "ok") << json_text(&set);
  McpAgent agent(server_->home(), server_->data());
  const std::string open = R"({"connection":"Shop","sql":"SELECT 1"})";
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(agent.call("open_in_vesk", open).is_error) << i;
  const ToolAnswer refused = agent.call("open_in_vesk", open);
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text,
            "Agents already have 50 tabs open in VESK, the most VESK opens for them. Ask the owner to close some of "
            "them.");

  Value workspace = ask("getWorkspace");
  const Value* tabs = member(member(&workspace, "result"), "tabs");
  ASSERT_TRUE(tabs && tabs->is_array() && tabs->as_array().size() == 50) << json_text(tabs);
  const std::string last = json_text(member(&tabs->as_array()[tabs->as_array().size() - 1], "id"));
  ASSERT_EQ(outcome(ask("closeTabs", R"({"ids":[)" + last + R"(],"force":true})")), "ok");
  EXPECT_FALSE(agent.call("open_in_vesk", open).is_error);
}

}  // namespace
