// What an agent can make the owner's app keep or work through, over
// "/agent" on a running app: hand-overs past their bounds are refused with
// the limit, rows stored past them go out cut, history and activity rows
// keep a bounded head of an agent's SQL, history searches and connection
// texts are bounded, and the owner's socket answers throughout.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/agent_socket_fixture.h"
#include "e2e/ws_requests.h"

namespace {

using vesk::test::AgentTools;
using vesk::test::member;
using vesk::test::Reply;
using vesk::test::sqlite_rows;
using vesk::test::WsRequests;

// An SQL text of exactly `bytes` bytes that SQLite reads as "SELECT 1".
std::string select_of(std::size_t bytes) {
  std::string sql = "SELECT 1 /*";
  sql.append(bytes - sql.size() - 2, 'x');
  return sql + "*/";
}

// The resident memory of a process, in MiB, from /proc.
std::size_t resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) / 1024;
  }
  ADD_FAILURE() << "no VmRSS line for " << pid;
  return 0;
}

class AgentBounds : public AgentTools {
 protected:
  void add_shop(const std::string& env = "dev") {
    folder_.set_up_like_the_app();
    const auto file = folder_.home() / "shop.db";
    sqlite_rows(file, "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)");
    shop_ = add({"sqlite://" + file.string(), "--name", "Shop", "--env", env});
    allow(shop_, "read_only");
  }

  Reply open_in_vesk(const std::string& sql) {
    return call(R"({"tool":"open_in_vesk","connection":"Shop","sql":)" + quoted(sql) + "}");
  }
  Reply save_query(const std::string& title, const std::string& sql, const std::string& note = "") {
    return call(R"({"tool":"save_query","connection":"Shop","title":)" + quoted(title) + R"(,"sql":)" + quoted(sql) +
                R"(,"note":)" + quoted(note) + "}");
  }

  std::string shop_;
};

TEST_F(AgentBounds, HandOversPastTheirBoundsAreRefusedWithTheLimit) {
  add_shop();
  start();
  struct Case {
    std::string tool;
    std::string title;
    std::string sql;
    std::string note;
    std::string refusal;  // empty: accepted
  };
  const std::string over_sql =
      "The SQL is 262,145 bytes, over the 256 KiB limit of what an agent hands to VESK. Send a shorter query.";
  const std::vector<Case> cases = {
      {"open_in_vesk", "", select_of(262'144), "", ""},
      {"open_in_vesk", "", select_of(262'145), "", over_sql},
      {"save_query", "t", select_of(262'144), "", ""},
      {"save_query", "t", select_of(262'145), "", over_sql},
      {"save_query", std::string(200, 'T'), "SELECT 1", std::string(10'000, 'n'), ""},
      // Counted in characters, as the owner's own limits are.
      {"save_query", std::string(201, 'T'), "SELECT 1", "", "The title is over the 200-character limit."},
      {"save_query", "t", "SELECT 1", std::string(10'001, 'n'), "The note is over the 10,000-character limit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + std::to_string(c.title.size()) + " " + std::to_string(c.sql.size()));
    const Reply got = c.tool == "open_in_vesk" ? open_in_vesk(c.sql) : save_query(c.title, c.sql, c.note);
    if (c.refusal.empty()) {
      EXPECT_FALSE(got.is_error) << got.text;
    } else {
      EXPECT_TRUE(got.is_error);
      EXPECT_EQ(got.text, c.refusal);
    }
  }
  // A refused call is recorded with the connection as written and a head of
  // its SQL only.
  const auto rows = sqlite_rows(state(),
                                "SELECT connection_name, length(sql) < 70000 FROM agent_activity WHERE outcome = "
                                "'failed' ORDER BY id LIMIT 1");
  EXPECT_EQ(rows, std::vector<std::string>{"Shop|1"});

  // The totals: tabs and agents' saved queries stop taking more well before
  // the owner's lists would not fit one reply.
  std::size_t opened = 1;
  Reply tab;
  for (; opened < 40; ++opened) {
    tab = open_in_vesk(select_of(262'144));
    if (tab.is_error) break;
  }
  EXPECT_EQ(opened, 16U) << tab.text;
  EXPECT_TRUE(tab.text.starts_with("The owner's query tabs already hold 8,")) << tab.text;
  std::size_t saved = 1;
  Reply query;
  for (; saved < 60; ++saved) {
    query = save_query("t", select_of(262'144));
    if (query.is_error) break;
  }
  EXPECT_LT(saved, 33U) << query.text;
  EXPECT_TRUE(query.text.starts_with("Agents' saved queries already hold ")) << query.text;

  WsRequests owner(server_->port());
  const auto workspace = owner.ask("getWorkspace");
  ASSERT_EQ(workspace.error, "") << workspace.text.substr(0, 300);
  EXPECT_EQ(member(*workspace.result, "tabs").as_array().size(), 16U);
  EXPECT_EQ(owner.ask("savedQueries").error, "");
}

// Rows an earlier build let an agent store whole go out cut with a note;
// the stored rows stay whole, and the cut copy neither saves over them nor
// runs as the whole script.
TEST_F(AgentBounds, RowsStoredPastTheBoundsGoOutCutAndStayWhole) {
  add_shop();
  start();
  for (int i = 1; i <= 5; ++i) ASSERT_FALSE(open_in_vesk("SELECT " + std::to_string(i)).is_error);
  server_->stop();
  // Five tabs of 1.75 MB, each carried twice by a workspace reply, and ten
  // such saved queries by an agent beside one of the owner's own: each list
  // whole is over one reply's 16 MiB.
  const std::string big = "replace(hex(zeroblob(1750000)), '00', 'x')";
  for (int i = 1; i <= 5; ++i) {
    // A tab's text now and as opened are both "SELECT i" in the document.
    const std::string sql = "SELECT " + std::to_string(i);
    sqlite_rows(state(), "UPDATE ui_state SET value = replace(value, '\"" + sql + "\"', '\"" + sql + " ' || " +
                             big + " || '\"') WHERE key = 'ui.tabs'");
  }
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    sqlite_rows(state(), "INSERT INTO saved_queries (id, title, note, sql, connection_id, connection_name, env, "
                         "created_at, updated_at, author) VALUES ('agent-" + n + "', 'T' || " +
                             "replace(hex(zeroblob(300)), '00', 'T'), '', 'SELECT ' || " + big + ", '" + shop_ +
                             "', 'Shop', 'dev', 1, 1, 'E2E')");
  }
  sqlite_rows(state(), "INSERT INTO saved_queries (id, title, note, sql, connection_id, connection_name, env, "
                       "created_at, updated_at) VALUES ('mine', 'Mine', '', 'SELECT ' || "
                       "replace(hex(zeroblob(150000)), '00', 'y'), '" + shop_ + "', 'Shop', 'dev', 1, 1)");
  start();

  WsRequests owner(server_->port());
  const auto workspace = owner.ask("getWorkspace");
  ASSERT_EQ(workspace.error, "") << workspace.text.substr(0, 300);
  const auto& listed_tabs = member(*workspace.result, "tabs").as_array();
  ASSERT_EQ(listed_tabs.size(), 5U);
  for (const char* key : {"sql", "openedSql"}) {
    const std::string sql(member(member(listed_tabs[0], "kind"), key).as_string());
    EXPECT_TRUE(sql.starts_with("VESK shows only the first 1,048,576 of the 1,750,009 bytes of this text; the "
                                "whole text is kept.\nSELECT 1 xxx"))
        << key << ": " << sql.substr(0, 200);
  }

  const auto saved = owner.ask("savedQueries");
  ASSERT_EQ(saved.error, "") << saved.text.substr(0, 300);
  for (const auto& item : member(*saved.result, "items").as_array()) {
    const std::string id(member(item, "id").as_string());
    const std::string text(member(item, "sql").as_string());
    SCOPED_TRACE(id);
    if (id == "mine") {
      EXPECT_EQ(text.size(), 150'007U) << "the owner's own query is sent whole";
      continue;
    }
    EXPECT_TRUE(text.starts_with("VESK shows only the first 262,144 of the 1,750,007 bytes")) << text.substr(0, 100);
    EXPECT_EQ(std::string(member(item, "title").as_string()), std::string(200, 'T') + "\u2026");
    const std::string resave = R"({"id":")" + id + R"(","connectionId":")" + shop_ +
                               R"(","title":"T","sql":)" + quoted(text) + "}";
    EXPECT_EQ(owner.outcome("saveQuery", resave),
              "refused: This text was cut when VESK listed it, so VESK does not save it over the whole query.");
  }
  // The stored tabs count towards the agents' total as they are sent.
  const Reply more = open_in_vesk("SELECT 6");
  EXPECT_TRUE(more.text.starts_with("The owner's query tabs already hold 10,240 KiB of SQL")) << more.text;
  // A change of the owner's saves the workspace again.
  const std::string first(member(listed_tabs[0], "id").number_text());
  EXPECT_EQ(owner.outcome("activateTab", R"({"id":)" + first + "}"), "ok");
  server_->stop();
  EXPECT_EQ(sqlite_rows(state(), "SELECT min(length(sql)) FROM saved_queries WHERE author IS NOT NULL"),
            std::vector<std::string>{"1750007"});
  const auto after = sqlite_rows(state(), "SELECT length(value) > 5 * 1750000, instr(value, 'VESK shows') FROM "
                                          "ui_state WHERE key = 'ui.tabs'");
  EXPECT_EQ(after, std::vector<std::string>{"1|0"}) << "the tabs' texts were kept whole";
}

TEST_F(AgentBounds, HistoryAndActivityKeepAHeadOfAnAgentsStatement) {
  add_shop();
  start();
  const std::string sql = select_of(200'000);
  const Reply ran = call(R"({"tool":"run_query","connection":"Shop","reason":"r","sql":)" + quoted(sql) + "}");
  EXPECT_FALSE(ran.is_error) << ran.text.substr(0, 200);

  const std::string note = "VESK kept only the first 65,536 of the 200,000 bytes of this text.\n";
  const std::string head = note + "SELECT 1 /*xxx";
  const std::string kept_length = std::to_string(note.size() + 65'536);
  const auto history = sqlite_rows(state(), "SELECT source, length(sql), substr(sql, 1, " +
                                                std::to_string(head.size()) + ") FROM history");
  EXPECT_EQ(history, std::vector<std::string>{"agent|" + kept_length + "|" + head});
  const auto activity =
      sqlite_rows(state(), "SELECT length(sql), substr(sql, 1, " + std::to_string(head.size()) +
                               ") FROM agent_activity WHERE tool = 'run_query'");
  EXPECT_EQ(activity, std::vector<std::string>{kept_length + "|" + head});

  // The owner's list answers, and the kept head does not run as the whole
  // script.
  WsRequests owner(server_->port());
  const auto listed = owner.ask("history", R"({"limit":100})");
  ASSERT_EQ(listed.error, "");
  const std::string kept(member(member(*listed.result, "items").as_array()[0], "sql").as_string());
  EXPECT_TRUE(kept.starts_with(head));
}

TEST_F(AgentBounds, HistorySearchIsBoundedAndTheOwnerStillAnswers) {
  add_shop();
  // Agent entries of 1.5 MB of "a" each: a near-match needle of 4 KiB is
  // the worst case of a quadratic search.
  for (int i = 0; i < 20; ++i) {
    sqlite_rows(state(), "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, \"rows\","
                         " ms, ran_at, source) VALUES ('" + shop_ + "', 'Shop', 'dev', 'q', "
                         "replace(hex(zeroblob(1500000)), '00', 'a') || 'needle', 'read', 'ok', 0, 1, " +
                             std::to_string(1'700'000'000'000 + i) + ", 'agent')");
  }
  sqlite_rows(state(), "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, \"rows\","
                       " ms, ran_at, source) VALUES ('" + shop_ + "', 'Shop', 'dev', 'q', 'SELECT hay', 'read', "
                       "'ok', 0, 1, 1600000000000, 'you')");
  start();

  const std::string near = std::string(4095, 'a') + "b";
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(send(R"({"tool":"search_history","text":)" + quoted(near) + "}"));
  }
  WsRequests owner(server_->port());
  EXPECT_EQ(owner.ask("getSettings").error, "");
  for (const auto& id : ids) EXPECT_EQ(reply(id).text, "No history matches.");

  struct Case {
    std::string text;
    std::string starts;
    bool error;
  };
  const std::vector<Case> cases = {
      {std::string(4097, 'a'), "The search text is over the 4,096-byte limit. Search for a shorter phrase.", true},
      // Past the searched head of each entry.
      {"aneedle", "No history matches.", false},
      {"HAY", "#21 2020-09-13 12:26 UTC | Shop (Dev) | you | ok | 0 rows | 1 ms\nSELECT hay", false},
  };
  for (const Case& c : cases) {
    const Reply got = call(R"({"tool":"search_history","text":)" + quoted(c.text) + "}");
    EXPECT_EQ(got.is_error, c.error) << got.text.substr(0, 200);
    EXPECT_TRUE(got.text.starts_with(c.starts)) << got.text.substr(0, 200);
  }
}

TEST_F(AgentBounds, AConnectionTextOverItsBoundIsRefusedUnread) {
  add_shop("prod");
  start();
  std::string many;
  for (int i = 0; i < 50'000; ++i) many += "a/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {many, "The connection text is over the 1024-byte limit. Use list_connections."},
      {many.substr(0, 1024),
       "No connection named '" + many.substr(0, 1024) + "' is available to agents. Use list_connections."},
      {"Shop / main", ""},
      {"shop (prod)/main", ""},
  };
  for (const auto& [text, refusal] : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    const Reply got = call(R"({"tool":"list_objects","connection":)" + quoted(text) + "}");
    EXPECT_EQ(got.is_error, !refusal.empty()) << got.text.substr(0, 200);
    if (!refusal.empty()) {
      EXPECT_EQ(got.text, refusal);
    }
  }
  EXPECT_EQ(sqlite_rows(state(), "SELECT max(length(connection_name)) FROM agent_activity"),
            std::vector<std::string>{"1024"});
}

TEST_F(AgentBounds, AnAgentsResultsHoldOnlyTheirBudget) {
  add_shop();
  start();
  auto run_query = [&](const std::string& sql) {
    return call(R"({"tool":"run_query","connection":"Shop","reason":"r","sql":)" + quoted(sql) + "}");
  };
  ASSERT_FALSE(run_query("SELECT 1").is_error);
  const pid_t app = server_->process().pid();
  const std::size_t before = resident_mib(app);
  for (int i = 0; i < 8; ++i) {
    const Reply got = run_query("SELECT printf('%.*c', 100000000, 'x') AS v");
    ASSERT_FALSE(got.is_error) << got.text.substr(0, 300);
    EXPECT_NE(got.text.find(std::string(1000, 'x') + "\u2026 (100,000,000 bytes)"), std::string::npos)
        << got.text.substr(0, 300);
  }
  // Eight whole values would hold 800 MiB; a sanitizer build's allocator
  // may keep up to 256 MiB of freed memory resident.
  EXPECT_LT(resident_mib(app), before + 500);

  // 39 MiB of rows: the reading stops at the 32 MiB one run keeps, as it
  // stops at the row cap.
  const Reply big = run_query(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "SELECT printf('%.*c', 8000, 'x') FROM n");
  EXPECT_FALSE(big.is_error) << big.text.substr(0, 300);
  EXPECT_NE(big.text.find("Warning: Only the rows that fit in the 32 MiB this run keeps are shown. The rest were not "
                          "read."),
            std::string::npos)
      << big.text.substr(big.text.size() > 600 ? big.text.size() - 600 : 0);
  EXPECT_EQ(sqlite_rows(state(), "SELECT outcome FROM agent_activity ORDER BY id DESC LIMIT 1"),
            std::vector<std::string>{"ran"});
}

}  // namespace

