// Saved queries, history and agent rows.
#include <gtest/gtest.h>

#include "engine/store/agent_activity_view.h"
#include "engine/store/agent_rows.h"
#include "engine/store/history_entry.h"
#include "engine/store/saved_query.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/support/store_fixture.h"

namespace vesk::engine {
namespace {

using WorkRows = test::StoreFixture;

// The caller chooses the id and both times; the two optional fields at the end stay empty.
SavedQuery query(std::string id, std::int64_t created, std::int64_t updated) {
  return SavedQuery{id, "Title " + id, "", "SELECT 1", "c1", "Orders", Environment::Qa, created, updated,
                    std::nullopt, std::nullopt};
}

// Rows are told apart by ran_at, and their ids count up in insertion order. The source,
// agent_client and database columns are not named, so they take their defaults.
void insert_history(test::RawDb& db, int ran_at, const std::string& status = "ok", const std::string& extra = "") {
  db.exec("INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, error_line, \"rows\", "
          "ms, ran_at) VALUES ('c1', 'Orders', 'dev', 't', 'SELECT 1', 'read', '" +
          status + "', NULL, 1, 2, " + std::to_string(ran_at) + ")" + extra);
}

TEST_F(WorkRows, ResavedQueryKeepsItsCreationTimeAndListOrder) {
  ASSERT_TRUE(store_->upsert_saved_query(query("q1", 10, 10)));
  // Creation time 99 must be ignored on the second save: the list shows 10 from the first one,
  // while title, author and database are replaced.
  auto again = query("q1", 99, 20);
  again.title = "New title";
  again.author = "agent";
  again.database = "shop";
  ASSERT_TRUE(store_->upsert_saved_query(again));
  ASSERT_TRUE(store_->upsert_saved_query(query("q3", 5, 20)));
  ASSERT_TRUE(store_->upsert_saved_query(query("q2", 5, 20)));

  auto expected = again;
  expected.created_at = 10;
  // All three were updated at 20, and q3 went in before q2, so the order q1, q2, q3 cannot come
  // from insertion; equal times still need a fixed order.
  EXPECT_EQ(store_->list_saved_queries().value(), (std::vector<SavedQuery>{expected, query("q2", 5, 20),
                                                                           query("q3", 5, 20)}));
}

TEST_F(WorkRows, RecentHistoryIsNewestFirstAndReadsEveryField) {
  insert_history(*raw_, 5);
  insert_history(*raw_, 7);
  insert_history(*raw_, 7);
  raw_->exec("INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, error_line, "
             "\"rows\", ms, ran_at, source, agent_client, \"database\") VALUES "
             "('c2', 'Shop', 'prod', 'Fix', 'UPDATE t SET a = 1', 'change', 'error', 3, 0, 15, 6, 'agent', "
             "'claude', 'shop')");
  const auto recent = store_->recent_history(3).value();
  std::vector<std::int64_t> ids;
  for (const auto& e : recent) ids.push_back(e.id);
  // Ids 1 to 4 ran at 5, 7, 7 and 6. Newest first with the higher id leading on a tie gives 3, 2,
  // 4, and the limit of 3 cuts off id 1.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 4}));
  EXPECT_EQ(recent[2], (HistoryEntry{4, "c2", "Shop", Environment::Prod, "Fix", "UPDATE t SET a = 1",
                                     HistoryKind::Change, HistoryStatus::Error, 3u, 0, 15, 6, HistorySource::Agent,
                                     "claude", "shop"}));
  EXPECT_TRUE(store_->recent_history(0).value().empty());
  // UINT64_MAX does not fit SQLite's signed 64-bit integers, yet a limit that large must return
  // all four rows.
  EXPECT_EQ(store_->recent_history(UINT64_MAX).value().size(), 4u);
}

TEST_F(WorkRows, DamagedHistoryRowFailsTheReadOnlyWhenSelected) {
  struct Case {
    std::string update;
    std::string text;
  };
  // 4294967296 is 2^32, one more than an unsigned 32-bit line number can hold. An unknown word or
  // a negative count is reported with the stored value, so the row can be found.
  const Case cases[] = {
      {"status = 'done'", "saved data is damaged: history status done"},
      {"kind = 'write'", "saved data is damaged: history kind write"},
      {"source = 'bot'", "saved data is damaged: history source bot"},
      {"env = 'staging'", "saved data is damaged: env staging"},
      {"ms = -5", "saved data is damaged: history ms -5"},
      {"\"rows\" = -1", "saved data is damaged: history rows -1"},
      {"error_line = 4294967296", "saved data is damaged: history error line 4294967296"},
      {"error_line = -1", "saved data is damaged: history error line -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    raw_->exec("DELETE FROM history");
    insert_history(*raw_, 1);
    // The UPDATE has no condition, so the good row must go in after it. That row has ran_at 2 and
    // is the newest: a limit of 1 reads it alone and succeeds, while a limit of 2 reaches the
    // damaged row and the whole read fails.
    raw_->exec("UPDATE history SET " + c.update);
    insert_history(*raw_, 2);
    EXPECT_EQ(store_->recent_history(1).value().size(), 1u);
    auto all = store_->recent_history(2);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().what(), c.text);
  }
  // Wrong types, the optional columns too (NULL is their only other value).
  const Case typed_cases[] = {
      {"title = x'00'", "local database: column title holds BLOB where TEXT was expected"},
      {"agent_client = x'00'", "local database: column agent_client holds BLOB where TEXT was expected"},
      {"error_line = 'x'", "local database: column error_line holds TEXT where INTEGER was expected"},
  };
  // SQLite columns accept values of another type: a blob stays a blob in a TEXT column, and 'x'
  // stays text in an INTEGER one as it cannot be converted. The reader therefore has to check the
  // type of each value, which is a different error from a damaged value.
  for (const auto& c : typed_cases) {
    SCOPED_TRACE(c.update);
    raw_->exec("DELETE FROM history");
    insert_history(*raw_, 1);
    raw_->exec("UPDATE history SET " + c.update);
    auto typed = store_->recent_history(1);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().what(), c.text);
  }
}

// The list's statement stays prepared between calls; no call may leave it
// standing on a row, and it must follow the schema as it changes.
TEST_F(WorkRows, RecentHistoryLeavesNoReadOpenAndFollowsSchemaChanges) {
  for (int ran_at : {1, 2, 3}) insert_history(*raw_, ran_at);
  raw_->exec("CREATE TABLE scratch (a)");
  // Dropping on the store's connection fails as locked while any of its
  // statements still reads.
  auto drop_on_store = [&](const char* sql) {
    // The lock is let go when the lambda returns, so the next history read can take the store
    // again.
    auto held = store_->lock();
    auto dropped = sqlite_exec(held.db(), sql);
    EXPECT_TRUE(dropped) << sql << ": " << (dropped ? "" : dropped.error().what());
  };
  // Three rows exist and one is asked for, so the read stops early. If the statement were not
  // reset after that, the drop below would fail as locked.
  ASSERT_EQ(store_->recent_history(1).value().size(), 1u);
  drop_on_store("DROP INDEX history_ran_at");

  raw_->exec("UPDATE history SET kind = 'write' WHERE ran_at = 2");
  // The newest row is fine and the second is damaged, so the read ends with an error midway. This
  // path has to reset the statement as well.
  ASSERT_FALSE(store_->recent_history(3));
  drop_on_store("DROP TABLE scratch");

  raw_->exec("UPDATE history SET kind = 'read'");
  raw_->exec("ALTER TABLE history ADD COLUMN note TEXT");
  // The old column moves aside and a new title is added at the end. A statement still using the
  // old column positions would return the former titles instead of "renamed".
  raw_->exec("ALTER TABLE history RENAME COLUMN title TO old_title");
  raw_->exec("ALTER TABLE history ADD COLUMN title TEXT NOT NULL DEFAULT 'renamed'");
  const auto recent = store_->recent_history(3);
  ASSERT_TRUE(recent) << recent.error().what();
  std::vector<std::string> seen;
  for (const auto& e : *recent) seen.push_back(std::to_string(e.ran_at) + " " + e.title);
  EXPECT_EQ(seen, (std::vector<std::string>{"3 renamed", "2 renamed", "1 renamed"}));
}

TEST_F(WorkRows, AgentAccessRowsCheckTheirCaps) {
  // Row a holds the largest unsigned 32-bit value as its char cap and is accepted; c is one above
  // it and b is below zero.
  raw_->exec("INSERT INTO agent_access VALUES ('a', 'read', 100, 4294967295), ('b', 'write', -1, 5), "
             "('c', 'read', 1, 4294967296)");
  // The statement runs on the store's own connection, so the lock is taken first and, being
  // declared first, is released after the statement is gone.
  auto held = store_->lock();
  auto stmt = SqliteStatement::prepare(held.db(), "SELECT connection_id, level, row_cap, char_cap FROM agent_access "
                                                  "ORDER BY connection_id")
                  .value();
  std::vector<std::string> seen;
  // step gives false after the last row. A bad cap is an error for its own row, and the loop goes
  // on to the next.
  while (stmt.step().value()) {
    auto entry = agent_access_from_row(stmt);
    seen.push_back(entry ? entry->connection_id + " " + std::to_string(entry->char_cap) : entry.error().what());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a 4294967295", "saved data is damaged: agent row cap -1",
                                            "saved data is damaged: agent char cap 4294967296"}));
}

TEST_F(WorkRows, RecentAgentActivityAndApproval) {
  // The times go in scrambled, so the newest-first result 10, 9, 8 is sorted and not just the
  // insertion order reversed.
  for (int at : {5, 1, 9, 3, 7, 2, 8, 4, 6, 10}) {
    raw_->exec("INSERT INTO agent_activity (at, session_id, client, connection_id, connection_name, env, tool, "
               "reason, sql, outcome) VALUES (" +
               std::to_string(at) + ", 's', 'claude', 'c1', 'Orders', 'qa', 'run_query', 'why', 'SELECT 1', 'ok')");
  }
  const auto recent = store_->recent_agent_activity(3).value();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].at, 10);
  EXPECT_EQ(recent[2].at, 8);

  ASSERT_TRUE(store_->set_activity_approval(recent[0].id, "approved", 77));
  // No row has id 999; approving it succeeds and changes nothing.
  ASSERT_TRUE(store_->set_activity_approval(999, "approved", 77));
  const auto after = store_->recent_agent_activity(1).value().front();
  EXPECT_EQ(after.approval, "approved");
  EXPECT_EQ(after.approval_at, 77);
  // The insert does not name this column, and it reads as an empty text.
  EXPECT_EQ(after.words, "");
  EXPECT_EQ(after.env, Environment::Qa);

  // The damaged row is the newest, so even a limit of 1 has to reach it.
  raw_->exec("UPDATE agent_activity SET ms = -3 WHERE at = 10");
  auto damaged = store_->recent_agent_activity(1);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().what(), "saved data is damaged: activity ms -3");
}

// Reads after a write never push the write, an approval or a refusal out
// of the owner's view: those come first within the limit, newest first.
TEST_F(WorkRows, ActivityViewKeepsWritesInView) {
  // An empty access or approval is stored as NULL, not as an empty text.
  const auto insert = [&](int at, std::string_view access, std::string_view outcome, std::string_view approval) {
    raw_->exec("INSERT INTO agent_activity (at, session_id, client, connection_id, connection_name, env, tool, "
               "reason, sql, outcome, access_kind, approval) VALUES (" +
               std::to_string(at) + ", 's', 'c', 'c1', 'O', 'dev', 'run_query', '', 'x', '" + std::string(outcome) +
               "', " + (access.empty() ? std::string("NULL") : "'" + std::string(access) + "'") + ", " +
               (approval.empty() ? std::string("NULL") : "'" + std::string(approval) + "'") + ")");
  };
  // These three are the oldest rows and the ones to keep in view: a write, a refusal and a read
  // that was approved by hand. The 30 reads after them were approved by settings and carry no such
  // weight.
  insert(1, "write", "ran", "auto_settings");
  insert(2, "", "denied", "");
  insert(3, "read", "ran", "approved");
  for (int at = 10; at < 40; ++at) insert(at, "read", "ran", "auto_settings");
  const auto ats = [](const ActivityView& view) {
    std::vector<std::int64_t> out;
    for (const AgentActivityEntry& row : view.rows) out.push_back(row.at);
    return out;
  };
  const ActivityView five = recent_agent_activity_view(*store_, 5).value();
  // The three kept rows take their places first and the two newest reads fill the rest; the five
  // are then shown by time. Of 33 rows, 28 are left out.
  EXPECT_EQ(ats(five), (std::vector<std::int64_t>{39, 38, 3, 2, 1}));
  EXPECT_EQ(five.left_out, 28u);
  const ActivityView two = recent_agent_activity_view(*store_, 2).value();
  // With a limit below the number of kept rows, the oldest of them, at 1, gives way and no plain
  // read appears: 33 - 2 = 31 left out.
  EXPECT_EQ(ats(two), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(two.left_out, 31u);
}

}  // namespace
}  // namespace vesk::engine
