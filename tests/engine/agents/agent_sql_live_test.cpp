// Agents' SQL calls through the real core on an SQLite file: the owner's
// approval of a write (allow, deny, allow for the session, the session
// ending while it waits), reads kept for fetch_rows, and a script that runs
// as one transaction.

#include <gtest/gtest.h>

#include <atomic>

#include "base/async/task.h"
#include "engine/agents/agent_hub.h"
#include "engine/agents/agent_sessions.h"
#include "engine/agents/approvals.h"
#include "engine/agents/run_agent_tool.h"
#include "engine/support/live_engine_fixture.h"
#include "engine/support/raw_db.h"
#include "support/sqlite_file.h"

namespace vesk::engine {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in the reply's own namespace
// and not in the unnamed one below. Without it a failed comparison of two replies may print raw
// bytes instead of the text.
void PrintTo(const AgentToolReply& reply, std::ostream* out) {
  *out << (reply.is_error ? "error: " : "") << reply.text;
}

namespace {

using Call = base::JoinHandle<AgentToolReply>;

// Seeds a three-row SQLite file, saves it as connection "shop" and grants agents a level at which
// a read runs at once and a write waits for the owner. Tests either use call for a complete round
// trip, or start a call, answer its request and then finish it.
class AgentSqlLive : public test::LiveEngineFixture {
 protected:
  void SetUp() override {
    LiveEngineFixture::SetUp();
    file_ = (dir_.path() / "shop.sqlite").string();
    test::make_sqlite_file(file_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                                  "INSERT INTO items VALUES (1, 'one'), (2, 'two'), (3, 'three');");
    SavedConnection shop;
    shop.id = "shop";
    shop.name = "Shop";
    shop.engine = core::EngineKind::Sqlite;
    shop.file = file_;
    save(shop, std::nullopt);
    raw_->exec(
        "INSERT INTO agent_access (connection_id, level, row_cap, char_cap) "
        "VALUES ('shop', 'read_approve_writes', 100, 40000)");
    // Subscribed before any call starts, so next_request cannot miss the event of the first
    // request.
    events_.emplace(engine_->agents->events.subscribe());
  }

  // Spawns the call instead of blocking on it, because a write stays suspended until the test
  // itself answers. The notice adds to started_, which tells a call that is still waiting (0) from
  // one that went on to run (1). It captures the fixture, so a started call has to be finished
  // within its test.
  Call start(AgentTool tool, std::string session = "s") {
    auto notice = [this] { ++started_; };
    return base::spawn(runtime_.executor(),
                       run_agent_tool(std::move(tool), engine_, AgentSession{std::move(session), "Claude", false},
                                      notice));
  }

  // Two layers can be empty: the bounded wait and the join of the task. Both become an error reply
  // "(no reply)", so the test fails on a comparison and never dereferences an empty result.
  AgentToolReply finish(Call call) {
    auto joined = within(std::move(call).join());
    if (!joined || !*joined) return {"(no reply)", true};
    return **joined;
  }

  AgentToolReply call(AgentTool tool, std::string session = "s") { return finish(start(std::move(tool), session)); }

  // Reads on past events of other kinds and past a receive that gave no event. If the bounded wait
  // itself comes back empty, a default request is returned and the checks on its fields fail.
  // Events are consumed, so successive calls give successive requests.
  ApprovalRequest next_request() {
    for (;;) {
      auto event = within(events_->recv());
      if (!event) return {};
      if (!*event) continue;
      if (auto* asked = std::get_if<agent_event::ApprovalRequested>(&**event)) return asked->request;
    }
  }

  // Opens its own connection to the file for each look, so it sees what is committed and not what
  // a core session still holds in an open transaction. A row reads as "4:four".
  std::vector<std::string> items() {
    test::RawDb shop(file_);
    return shop.rows("SELECT id || ':' || name FROM items ORDER BY id");
  }

  // The newest activity row as tool|access_kind|approval|outcome, for example
  // "run_write|write|approved|ran"; an empty string when nothing has been recorded.
  std::string last_activity() {
    auto rows = raw_->rows(
        "SELECT tool || '|' || access_kind || '|' || approval || '|' || outcome FROM agent_activity ORDER BY id DESC "
        "LIMIT 1");
    return rows.empty() ? std::string() : rows.front();
  }

  static agent_tool::RunWrite write(std::string sql) { return agent_tool::RunWrite{{"shop", std::move(sql), "fix"}}; }

  std::string file_;
  std::optional<base::BroadcastReceiver<AgentEvent>> events_;
  std::atomic<int> started_{0};
};

TEST_F(AgentSqlLive, AWriteWaitsForTheOwnerAndRunsOnlyWhenAllowed) {
  Call allowed = start(write("INSERT INTO items VALUES (4, 'four')"));
  const ApprovalRequest asked = next_request();
  EXPECT_EQ(asked.tool, "run_write");
  EXPECT_EQ(asked.reason, "fix");
  EXPECT_EQ(asked.connection_id, "shop");
  EXPECT_TRUE(asked.writes);
  EXPECT_EQ(asked.statements, std::vector<std::string>{"INSERT INTO items VALUES (4, 'four')"});
  // Checked while the request is still pending. The untouched row count and the zero in started_
  // show that neither the statement nor the notice comes before the owner's answer.
  EXPECT_EQ(items().size(), 3u);
  EXPECT_EQ(started_, 0);
  ASSERT_TRUE(answer_agent_request(engine_, asked.id, ApprovalAnswer::Allow, std::nullopt));
  const AgentToolReply inserted = finish(std::move(allowed));
  EXPECT_FALSE(inserted.is_error);
  EXPECT_TRUE(inserted.text.starts_with("INSERT: 1 row changed.\n\n1 statement ran")) << inserted.text;
  EXPECT_EQ(started_, 1);
  EXPECT_EQ(items().back(), "4:four");
  EXPECT_EQ(last_activity(), "run_write|write|approved|ran");

  Call denied = start(write("DELETE FROM items WHERE id = 4"));
  // Taking the id from next_request also consumes this request's event, so the next use of it gets
  // the DROP below.
  ASSERT_TRUE(answer_agent_request(engine_, next_request().id, ApprovalAnswer::Deny, std::nullopt));
  EXPECT_EQ(finish(std::move(denied)), (AgentToolReply{"The owner denied this.", true}));
  EXPECT_EQ(items().size(), 4u);
  EXPECT_EQ(last_activity(), "run_write|write|denied|denied");

  // A table dropped needs its name typed; allowed for the session, later
  // writes of the session run at once, another session still asks.
  Call dropped = start(write("DROP TABLE items"));
  const ApprovalRequest drop = next_request();
  EXPECT_EQ(drop.confirm_word, "items");
  // The grant is refused because no confirm word is given, and the refusal leaves the request
  // pending; that is why the same id can be denied right after. The denial grants the session
  // nothing, so the UPDATE that follows has to ask again.
  ASSERT_FALSE(answer_agent_request(engine_, drop.id, ApprovalAnswer::AllowSession, std::nullopt));
  ASSERT_TRUE(answer_agent_request(engine_, drop.id, ApprovalAnswer::Deny, std::nullopt));
  EXPECT_TRUE(finish(std::move(dropped)).is_error);

  Call session_wide = start(write("UPDATE items SET name = 'uno' WHERE id = 1"));
  ASSERT_TRUE(answer_agent_request(engine_, next_request().id, ApprovalAnswer::AllowSession, std::nullopt));
  EXPECT_FALSE(finish(std::move(session_wide)).is_error);
  // Nobody answers here. Had this write asked, it would have stayed waiting and come back as "(no
  // reply)".
  const AgentToolReply updated = call(write("UPDATE items SET name = 'dos' WHERE id = 2"));
  EXPECT_FALSE(updated.is_error);
  EXPECT_TRUE(updated.text.starts_with("UPDATE: 1 row changed.")) << updated.text;
  EXPECT_EQ(last_activity(), "run_write|write|auto_session|ran");
  EXPECT_TRUE(pending_approval_requests(*engine_).empty());

  Call other = start(write("UPDATE items SET name = 'tres' WHERE id = 3"), "t");
  // Taking the request first makes sure that the call is already waiting when its session ends. A
  // call that comes after the end gets another text, as the reads test shows.
  const ApprovalRequest asked_again = next_request();
  EXPECT_EQ(asked_again.session_id, "t");
  within(end_agent_session(engine_, "t"));
  EXPECT_EQ(finish(std::move(other)), (AgentToolReply{"VESK closed before the owner answered.", true}));
  EXPECT_EQ(last_activity(), "run_write|write|cancelled|closed");
  // "3:three" is unchanged, so the write whose session ended did not run, while both writes of
  // session "s" did.
  EXPECT_EQ(items(), (std::vector<std::string>{"1:uno", "2:dos", "3:three", "4:four"}));
}

TEST_F(AgentSqlLive, ReadsRunAtOnceAndAreKeptForTheirSessionOnly) {
  // The refusal comes before the file is touched: all three rows are read back further down. The
  // activity row still records the kind as write, with approval "blocked".
  EXPECT_EQ(call(agent_tool::RunQuery{{"shop", "DELETE FROM items", "clean"}}),
            (AgentToolReply{"This is a write. Use run_write for it.", true}));
  EXPECT_EQ(last_activity(), "run_query|write|blocked|denied");
  // What the judgement cannot read still counts as a write, but is not
  // called one: an agent would send the typo to the owner for approval.
  const std::string unreadable =
      "VESK could not read this statement, so it counts as a write. Check its spelling; if it is a write, use "
      "run_write for it.";
  // One unreadable statement decides for the whole script: "SELECT 1; selec 2" is refused although
  // its first half is a plain read.
  for (const char* sql : {"selec 1", "SELECT 1; selec 2", "42"}) {
    EXPECT_EQ(call(agent_tool::RunQuery{{"shop", sql, "look"}}), (AgentToolReply{unreadable, true})) << sql;
  }

  const AgentToolReply read = call(agent_tool::RunQuery{{"shop", "SELECT id, name FROM items ORDER BY id", "look"}});
  ASSERT_FALSE(read.is_error) << read.text;
  // The reply names the kept result "r1", the key the agent passes to fetch_rows. The refused
  // calls before it used up no number.
  EXPECT_NE(read.text.find("r1"), std::string::npos) << read.text;
  EXPECT_NE(read.text.find("three"), std::string::npos) << read.text;
  EXPECT_EQ(last_activity(), "run_query|read|auto_settings|ran");

  // Starts at row 2, counted from 0, and asks for up to 5. Of the three rows that leaves just
  // "three"; "one" must not come back.
  const AgentToolReply page = call(agent_tool::FetchRows{"r1", 2, 5});
  ASSERT_FALSE(page.is_error) << page.text;
  EXPECT_NE(page.text.find("three"), std::string::npos) << page.text;
  EXPECT_EQ(page.text.find("\"one\""), std::string::npos) << page.text;
  // Result names are looked up within the caller's session. Another session that names "r1" gets
  // the same text as for a result that has been dropped, so it does not learn that the result
  // exists.
  EXPECT_EQ(call(agent_tool::FetchRows{"r1", 0, std::nullopt}, "intruder"),
            (AgentToolReply{"That result is no longer kept. Run the query again.", true}));
  EXPECT_EQ(last_activity(), "fetch_rows|read|not_required|failed");

  const AgentToolReply plan = call(agent_tool::ExplainQuery{{"shop", "SELECT * FROM items WHERE id = 1", ""}});
  EXPECT_FALSE(plan.is_error) << plan.text;

  within(end_agent_session(engine_, "s"));
  // The ended session is noticed before the result is looked up: the text speaks of the session
  // and not of a result no longer kept.
  EXPECT_EQ(call(agent_tool::FetchRows{"r1", 0, std::nullopt}, "s").text,
            "This agent session has ended. Reconnect to VESK.");
}

TEST_F(AgentSqlLive, AScriptRunsAsOneTransaction) {
  // Raises the level in the stored grant, so both scripts run without a request and are recorded
  // as "auto_settings".
  raw_->exec("UPDATE agent_access SET level = 'read_write' WHERE connection_id = 'shop'");
  const AgentToolReply failed =
      call(write("INSERT INTO items VALUES (5, 'five');\nINSERT INTO items VALUES (1, 'again');\n-- done"));
  EXPECT_TRUE(failed.is_error);
  EXPECT_TRUE(failed.text.starts_with("Statement at line 1:\nINSERT: 1 row changed.\n\nStatement at line 2:\nError"))
      << failed.text;
  // The second INSERT breaks the primary key with id 1, which rolls back the first one too,
  // although the reply lists it as "1 row changed". Three rows remain.
  EXPECT_EQ(items().size(), 3u);
  // The notice comes once for the script, not once per statement.
  EXPECT_EQ(started_, 1);

  // Id 5 is free again because of the rollback, so 3 + 2 gives five rows. The trailing comment
  // line does not count as a statement.
  const AgentToolReply ran =
      call(write("INSERT INTO items VALUES (5, 'five');\nINSERT INTO items VALUES (6, 'six');\n-- done"));
  EXPECT_FALSE(ran.is_error) << ran.text;
  EXPECT_EQ(items().size(), 5u);
  EXPECT_EQ(last_activity(), "run_write|write|auto_settings|ran");
  // One-off sessions are given up; the session's own stays for its calls.
  std::lock_guard guard(engine_->agents->session_mutex);
  EXPECT_EQ(engine_->agents->held.size(), 1u);
}

}  // namespace
}  // namespace vesk::engine
