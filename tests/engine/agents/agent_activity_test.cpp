/*
 * Checks the rows that agent tool calls leave in the agent_activity table. A test starts a call
 * with start_agent_activity, which adds a row and returns a handle; the handle updates that row
 * when it finishes or is dropped. The rows are read back with plain SQL through raw_, and two
 * tests also watch the events sent on engine_->agents. Others fill the table in bulk first, so
 * that starting one more call shows when a trim happens and which rows stay.
 */
#include "engine/agents/agent_activity.h"

#include <gtest/gtest.h>

#include "engine/agents/agent_hub.h"
#include "engine/runs/history_record.h"
#include "engine/store/sqlite_statement.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class AgentActivity : public test::EngineFixture {
 protected:
  AgentSession session{"s-1", "Claude", false};

  // Returns the first row, or an empty string when there is none, so a missing row also passes a
  // check that some text is absent.
  std::string one(const std::string& sql) {
    auto rows = raw_->rows(sql);
    return rows.empty() ? std::string() : rows.front();
  }

  // The text in `what` goes into the SELECT as it is, so it can join several columns with ||. One
  // null operand makes the whole join null, so a column that may be null needs coalesce or a check
  // of its own.
  std::string column(std::int64_t id, std::string_view what) {
    return one("SELECT " + std::string(what) + " FROM agent_activity WHERE id = " + std::to_string(id));
  }
};

TEST_F(AgentActivity, StartValuesPerTool) {
  struct Case {
    std::string_view tool;
    std::string_view access_kind;
    std::string_view approval;
  };
  const Case cases[] = {
      {"fetch_rows", "read", "not_required"},     {"stage_edits", "handoff", "not_required"},
      {"open_in_vesk", "handoff", "not_required"}, {"run_query", "NULL", "not_evaluated"},
      {"run_write", "NULL", "not_evaluated"},     {"explain_query", "NULL", "not_evaluated"},
      {"list_objects", "metadata", "not_required"}, {"save_query", "metadata", "not_required"},
  };
  for (const auto& c : cases) {
    ActivityHandle handle = start_agent_activity(engine_, session, c.tool, ActivityTarget::none(), "", "", "ran");
    ASSERT_NE(handle.id(), 0);
    // For fetch_rows this gives read|not_required. For run_query the null kind turns the whole
    // expression into NULL, so approval is read alone afterwards.
    EXPECT_EQ(column(handle.id(), "access_kind || '|' || approval"),
              std::string(c.access_kind == "NULL" ? "NULL" : std::string(c.access_kind) + "|" + std::string(c.approval)))
        << c.tool;
    EXPECT_EQ(column(handle.id(), "approval"), c.approval) << c.tool;
    handle.finish("ran", "", {});
  }

  // An unresolved target keeps the agent's text as its connection name. The id stays empty, which
  // is why the expected string begins with a bar.
  ActivityHandle unresolved =
      start_agent_activity(engine_, session, "list_objects", ActivityTarget::unresolved("shop/x"), "", "", "ran");
  EXPECT_EQ(column(unresolved.id(), "connection_id || '|' || connection_name || '|' || env || '|' || "
                                    "coalesce(database, 'none') || '|' || session_id || '|' || client"),
            "|shop/x|dev|none|s-1|Claude");
  unresolved.finish("failed", "x", {});
}

TEST_F(AgentActivity, SecretsAreMaskedInSqlReasonAndWords) {
  auto events = engine_->agents->events.subscribe();
  // The reason, the SQL and the words each contain the word secret inside a password, so one
  // search over the joined columns covers all three.
  ActivityHandle handle = start_agent_activity(engine_, session, "run_write", ActivityTarget::none(),
                                               "use PASSWORD 'reason-secret'", "ALTER USER bob PASSWORD 'sql-secret'",
                                               "running");
  handle.finish("failed", "failed for 'postgres://bob:word-secret@db/x'", {.rows = 2});
  const std::string stored = column(handle.id(), "sql || '|' || reason || '|' || words || '|' || tool || '|' || outcome");
  EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
  // Shows that a row was really read: an empty or null result would pass the search above too.
  EXPECT_NE(stored.find("|run_write|failed"), std::string::npos);

  auto added = events.try_recv();
  ASSERT_TRUE(added && *added);
  const auto* row = std::get_if<agent_event::ActivityAdded>(&**added);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->row.sql.find("secret"), std::string::npos);
  auto updated = events.try_recv();
  ASSERT_TRUE(updated && *updated);
  const auto* update = std::get_if<agent_event::ActivityUpdated>(&**updated);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->row.words.find("secret"), std::string::npos);
  EXPECT_EQ(update->row.rows, 2u);
}

// The rows the record may hold before a call trims it.
const std::string trim_bound =
    std::to_string(kept_activity_rows + kept_agent_write_rows + activity_trim_slack);

TEST_F(AgentActivity, KeepsTheNewest1000AndTheHigherIdAtEqualTimes) {
  // Fills the table exactly to its bound, all with at = 5, so only the id can decide between these
  // rows. The call's own row is the first past the bound and sets off the trim.
  raw_->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + trim_bound + ") "
      "INSERT INTO agent_activity (at, session_id, client, connection_id, connection_name, env, tool, reason, sql, "
      "outcome, words, rows, ms) SELECT 5, 's', 'c', '', '', 'dev', 't', '', '', 'ran', '', 0, 0 FROM n");
  const std::string lowest = one("SELECT min(id) FROM agent_activity");
  // Its `at` is newer than every row above, so it stays with the other 999
  // of equal time that have the higher ids.
  ActivityHandle handle = start_agent_activity(engine_, session, "list_objects", ActivityTarget::none(), "", "", "ran");
  // Read before finish, so the trim belongs to the start of the call. The 1000 are the new row and
  // 999 of the filled ones.
  EXPECT_EQ(one("SELECT count(*) FROM agent_activity"), "1000");
  EXPECT_EQ(one("SELECT count(*) FROM agent_activity WHERE id = " + lowest), "0");
  handle.finish("ran", "", {});
}

// Below its bound the record is not trimmed, so a call does not pay for a
// trim however many rows are kept.
TEST_F(AgentActivity, TrimsOnlyPastItsBound) {
  // With the call's own row this makes 1501: over the 1000 that a trim leaves, but still under the
  // bound.
  raw_->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO agent_activity (at, session_id, client, connection_id, connection_name, env, tool, reason, sql, "
      "outcome, words, rows, ms) SELECT 5, 's', 'c', '', '', 'dev', 't', '', '', 'ran', '', 0, 0 FROM n");
  start_agent_activity(engine_, session, "list_objects", ActivityTarget::none(), "", "", "ran").finish("ran", "", {});
  EXPECT_EQ(one("SELECT count(*) FROM agent_activity"), "1501");
}

// A flood of reads trims only reads: writes, what the owner was asked and
// what was refused stay for 30 days, and a call still finishes its row.
TEST_F(AgentActivity, ReadsGoBeforeWritesApprovalsAndRefusals) {
  ActivityHandle write = start_agent_activity(engine_, session, "run_write", ActivityTarget::none(), "", "DELETE", "running");
  // run_write starts with a null access kind, so it is set by hand to make the row count as a
  // write.
  raw_->exec("UPDATE agent_activity SET access_kind = 'write' WHERE id = " + std::to_string(write.id()));
  ActivityHandle refused = start_agent_activity(engine_, session, "run_query", ActivityTarget::none(), "", "DROP", "ran");
  record_activity_decision(*store_, *engine_->agents, refused.id(), "blocked");
  refused.finish("denied", "This is a write.", {});
  ActivityHandle asked = start_agent_activity(engine_, session, "run_query", ActivityTarget::none(), "", "SELECT", "ran");
  record_activity_decision(*store_, *engine_->agents, asked.id(), "approved");
  asked.finish("ran", "", {});
  const std::string now = std::to_string(now_unix_ms());
  // One day past the 30 that writes are kept. The product is 2,678,400,000, more than a 32-bit int
  // can hold, hence the LL.
  const std::string month_ago = std::to_string(now_unix_ms() - 31LL * 24 * 60 * 60 * 1000);
  raw_->exec(
      "INSERT INTO agent_activity (at, session_id, client, connection_id, connection_name, env, tool, reason, sql, "
      "outcome, words, rows, ms, access_kind) VALUES (" + month_ago + ", 's', 'c', '', '', 'dev', 'run_write', '', "
      "'old', 'ran', '', 0, 0, 'write')");
  raw_->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + trim_bound + ") "
      "INSERT INTO agent_activity (at, session_id, client, connection_id, connection_name, env, tool, reason, sql, "
      "outcome, words, rows, ms, access_kind, approval) SELECT " + now + ", 's', 'c', '', '', 'dev', 'run_query', '', "
      "'SELECT i', 'ran', '', 0, 0, 'read', 'auto_settings' FROM n");
  {
    // Rows added behind the writer's back: it counts again.
    StoreLock held = store_->lock();
    // A temp table belongs to one SQLite connection, so it has to be dropped through the store's
    // own and not through raw_. The block ends the lock before the next call uses the store.
    ASSERT_TRUE(sqlite_exec(held.db(), "DROP TABLE IF EXISTS temp.agent_activity_count"));
  }
  ActivityHandle last = start_agent_activity(engine_, session, "list_connections", ActivityTarget::none(), "", "", "ran");
  last.finish("ran", "", {});
  // These are the 1000 newest ordinary rows, with the last call among them, plus the write, the
  // refused call and the approved one. The write from 31 days ago is gone, so old is missing from
  // the list below.
  EXPECT_EQ(one("SELECT count(*) FROM agent_activity"), "1003");
  EXPECT_EQ(one("SELECT group_concat(sql, ',') FROM (SELECT sql FROM agent_activity WHERE sql <> 'SELECT i' AND "
                "tool <> 'list_connections' ORDER BY id)"),
            "DELETE,DROP,SELECT");
  write.finish("ran", "", {.rows = 3});
  EXPECT_EQ(column(write.id(), "outcome || '|' || rows"), "ran|3");
}

TEST_F(AgentActivity, SettlingAWaitingApproval) {
  // Finishing as closed or timed_out settles an approval that is still waiting. Finishing as
  // failed leaves it waiting.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"closed", "cancelled"}, {"timed_out", "timed_out"}, {"failed", "waiting"}};
  for (const auto& [outcome, approval] : cases) {
    ActivityHandle handle = start_agent_activity(engine_, session, "run_write", ActivityTarget::none(), "", "", "running");
    record_activity_decision(*store_, *engine_->agents, handle.id(), "waiting");
    handle.finish(outcome, "", {});
    EXPECT_EQ(column(handle.id(), "approval"), approval) << outcome;
  }
}

TEST_F(AgentActivity, DroppedHandlesCloseTheirRow) {
  std::int64_t before = 0;
  std::int64_t after = 0;
  {
    ActivityHandle handle = start_agent_activity(engine_, session, "run_query", ActivityTarget::none(), "", "", "running");
    before = handle.id();
  }
  {
    ActivityHandle handle = start_agent_activity(engine_, session, "run_query", ActivityTarget::none(), "", "", "running");
    // Once this is set, dropping the handle closes the row with words that warn the statement may
    // have run.
    handle.mark_statement_started();
    after = handle.id();
  }
  EXPECT_EQ(column(before, "outcome || '|' || words || '|' || rows"), "closed|The call ended before VESK answered.|0");
  EXPECT_EQ(column(after, "outcome || '|' || words"),
            "closed|Cancelled after VESK started it. It may have run; check History.");
}

TEST_F(AgentActivity, ARowTrimmedAwayIsLeftAlone) {
  ActivityHandle handle = start_agent_activity(engine_, session, "run_query", ActivityTarget::none(), "", "", "running");
  raw_->exec("DELETE FROM agent_activity");
  // Subscribed after the start, so the queue could hold nothing but an event from finish, and a
  // missing row must not send one.
  auto events = engine_->agents->events.subscribe();
  handle.finish("ran", "", {});
  EXPECT_FALSE(events.try_recv());
  EXPECT_EQ(find_agent_activity(*store_, handle.id()), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine
