#include "engine/runs/history_record.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/state/shell_state.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/store/store_change.h"
#include "engine/connections/open_databases.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class HistoryRecordTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection pg = postgres("pg");
    pg.name = "Sales";
    save_connection(pg);
    SavedConnection maria = postgres("maria");
    maria.engine = core::EngineKind::MySql;
    save_connection(maria);
    ASSERT_TRUE(save_open_databases(*store_, {{.connection = "pg", .database = "archive"}}));
  }

  static RunContext context_of(std::string key, core::SqlDialect dialect = core::SqlDialect::Postgres) {
    RunContext context;
    context.connection_key = std::move(key);
    context.connection_name = "Sales";
    context.dialect = dialect;
    return context;
  }

  // A run that ended with these outcomes.
  static SharedRun ended(std::string sql, std::vector<StatementOutcome> outcomes, RunEnd end = {.total_ms = 7}) {
    SharedRun run = run_record_new(1, sql, sql, {}, core::SqlDialect::Postgres);
    std::lock_guard guard(run->control_mutex);
    for (StatementOutcome& outcome : outcomes) {
      run->control.outcomes.push_back(StatementResult{.outcome = std::move(outcome)});
    }
    run->control.summary = end;
    return run;
  }

  std::optional<std::int64_t> write(const SharedRun& run, RunOrigin origin = {},
                                    const RunContext& context = context_of("pg")) {
    return write_history_row(engine(), context, *run, origin, 1);
  }
  std::string row(std::int64_t id, std::string_view columns) {
    return raw_->scalar("SELECT " + std::string(columns) + " FROM history WHERE id = " + std::to_string(id));
  }

  static RowsResult rows(std::size_t count) {
    return RowsResult{.columns = {}, .rows = std::make_shared<const HeldRows>(count, core::Row{}), .capped = false};
  }
};

TEST_F(HistoryRecordTest, KindsStatusAndRows) {
  core::VeskError failed = core::VeskError::other("no");
  failed.line = 3;
  struct Case {
    std::string sql;
    std::vector<StatementOutcome> outcomes;
    bool cancelled;
    std::string_view expected;  // kind|status|error_line|rows
  };
  const std::vector<Case> cases = {
      {"select count(*) from t", {rows(1)}, false, "count|ok|NULL|1"},
      {"SELECT COUNT (*) FROM t", {rows(1)}, false, "count|ok|NULL|1"},
      {"SELECT 1; select count(*) from t", {rows(1), rows(1)}, false, "read|ok|NULL|2"},
      {"SELECT 1;\nDELETE FROM t",
       {rows(4), ChangedResult{.command = "DELETE", .affected = 5}, ChangedResult{.command = "DELETE", .affected = 2}},
       false, "change|ok|NULL|7"},
      {"SELECT 1;\nSELECT x", {rows(1), failed}, false, "read|error|3|1"},
      {"SELECT 1;\nSELECT x", {rows(1), failed}, true, "read|stopped|3|1"},
  };
  for (const Case& c : cases) {
    auto id = write(ended(c.sql, c.outcomes, {.total_ms = 7, .cancelled = c.cancelled}));
    ASSERT_TRUE(id) << c.sql;
    EXPECT_EQ(row(*id, "kind, status, error_line, \"rows\""), c.expected) << c.sql;
  }
  auto id = write(ended("SELECT 1", {}));
  EXPECT_EQ(row(*id, "connection_id, connection_name, env, title, sql, ms, source, agent_client"),
            "pg|Sales|dev|SELECT 1|SELECT 1|7|you|NULL");
}

TEST_F(HistoryRecordTest, OriginsKeysAndTheAnnouncement) {
  auto changes = store_->subscribe_changes();
  auto agent = write(ended("SELECT 1", {}), RunOrigin{.kind = RunOrigin::Kind::Agent, .agent_name = "Claude"},
                     context_of("pg@archive"));
  ASSERT_TRUE(agent);
  EXPECT_EQ(row(*agent, "connection_id, source, agent_client, \"database\""), "pg|agent|Claude|archive");
  auto announced = runtime_.block_on(changes.recv());
  ASSERT_TRUE(announced);
  const auto* added = std::get_if<HistoryAdded>(&*announced);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->entry.id, *agent);
  EXPECT_EQ(added->entry.agent_client, "Claude");

  const std::string count = raw_->scalar("SELECT count(*) FROM history");
  EXPECT_FALSE(write(ended("SELECT 1", {}), RunOrigin{.kind = RunOrigin::Kind::Unrecorded}));
  SharedRun running = run_record_new(1, "SELECT 1", "SELECT 1", {}, core::SqlDialect::Postgres);
  EXPECT_FALSE(write(running));
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM history"), count);
}

TEST_F(HistoryRecordTest, TheNewest500StayAndTiesGoByTheLowerId) {
  raw_->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, \"rows\", ms, ran_at) "
      "SELECT 'pg', 'Sales', 'dev', 'old', 'SELECT 1', 'read', 'ok', 0, 0, 1000 FROM n");
  const std::string lowest = raw_->scalar("SELECT min(id) FROM history");
  ASSERT_TRUE(write(ended("SELECT 2", {})));
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM history"), "500");
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM history WHERE id = " + lowest), "0");
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM history WHERE id = " + lowest + " + 1"), "1");
}

// Agents' reads go first: an agent that reads at will trims neither the
// owner's runs nor its own writes of the last 30 days.
TEST_F(HistoryRecordTest, AgentsReadsGoBeforeWritesAndTheOwnersRuns) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::string day_ago = std::to_string(now - 24LL * 60 * 60 * 1000);
  const std::string month_ago = std::to_string(now - 31LL * 24 * 60 * 60 * 1000);
  auto insert = [&](const std::string& sql, const char* kind, const char* source, const std::string& at) {
    raw_->exec("INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, \"rows\", ms, "
               "ran_at, source) VALUES ('pg', 'Sales', 'dev', 'q', '" + sql + "', '" + kind + "', 'ok', 0, 0, " + at +
               ", '" + source + "')");
  };
  insert("DELETE agent", "change", "agent", day_ago);
  insert("UPDATE old agent", "change", "agent", month_ago);
  insert("SELECT owner", "read", "you", day_ago);
  for (int i = 0; i < 600; ++i) insert("SELECT " + std::to_string(i), "read", "agent", day_ago);
  ASSERT_TRUE(write(ended("SELECT last", {}), RunOrigin{.kind = RunOrigin::Kind::Agent, .agent_name = "Claude"}));
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM history WHERE sql IN ('DELETE agent', 'SELECT owner', "
                         "'UPDATE old agent')"),
            "3");
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM history WHERE source = 'agent' AND kind = 'read'"), "500");
  // Past its 30 days an agent's write is trimmed as the owner's runs are.
  for (int i = 0; i < 500; ++i) insert("SELECT owner " + std::to_string(i), "read", "you", day_ago);
  ASSERT_TRUE(write(ended("SELECT mine", {})));
  EXPECT_EQ(raw_->scalar("SELECT group_concat(sql) FROM history WHERE sql IN ('DELETE agent', 'UPDATE old agent')"),
            "DELETE agent");
  // A write the judgement counted, whatever its verb, is kept as a write.
  const auto id = write(ended("CREATE TABLE x (a int)", {}),
                        RunOrigin{.kind = RunOrigin::Kind::Agent, .agent_name = "Claude", .writes = true});
  ASSERT_TRUE(id);
  EXPECT_EQ(row(*id, "kind"), "change");
}

// The row is written without waiting for the disk; every other state write
// on the store's connection must stay as durable as before, also when the
// row could not be written.
TEST_F(HistoryRecordTest, TheStoresSyncLevelComesBackAfterTheRow) {
  auto level = [&] {
    StoreLock held = store_->lock();
    auto read = SqliteStatement::prepare(held.db(), "PRAGMA synchronous");
    EXPECT_TRUE(read && read->step().value_or(false));
    return read ? read->integer(0).value_or(-1) : -1;
  };
  const std::int64_t before = level();
  ASSERT_GE(before, 2);
  EXPECT_TRUE(write(ended("SELECT 1", {})));
  EXPECT_EQ(level(), before);
  raw_->exec("DROP TABLE history");
  EXPECT_FALSE(write(ended("SELECT 1", {})));
  EXPECT_EQ(level(), before);
}

TEST_F(HistoryRecordTest, SqlNotKept) {
  {
    std::lock_guard guard(engine().shell->mutex);
    engine().shell->published_prefs.history_keep_sql = false;
  }
  auto id = write(ended("SELECT secret_column FROM t", {}));
  ASSERT_TRUE(id);
  EXPECT_EQ(row(*id, "title || '|' || sql"), "Query (SQL not kept)|");
}

TEST_F(HistoryRecordTest, SecretsAreMaskedBeforeTheTitleIsCut) {
  struct Case {
    std::string key;
    std::string sql;
    std::string_view title_and_sql;
  };
  const Case cases[] = {
      {"pg", "ALTER ROLE app PASSWORD 'hunter2'", "ALTER ROLE app PASSWORD '***'|ALTER ROLE app PASSWORD '***'"},
      {"maria", "CREATE USER app IDENTIFIED BY 'hunter2'",
       "CREATE USER app IDENTIFIED BY '***'|CREATE USER app IDENTIFIED BY '***'"},
      // The cut at 44 characters would leave the start of the password
      // behind an unfinished URL that no longer looks like one.
      {"pg", "SELECT * FROM dblink('postgres://admin:hunter2hunter2@db.example/app', 'select 1')",
       "SELECT * FROM dblink('***', 'select 1')|SELECT * FROM dblink('***', 'select 1')"},
  };
  for (const Case& c : cases) {
    auto id = write(ended(c.sql, {}), {}, context_of(c.key));
    ASSERT_TRUE(id) << c.sql;
    EXPECT_EQ(row(*id, "title || '|' || sql"), c.title_and_sql);
  }
}

TEST_F(HistoryRecordTest, ClearingEmptiesAndAnnounces) {
  ASSERT_TRUE(write(ended("SELECT 1", {})));
  auto changes = store_->subscribe_changes();
  ASSERT_TRUE(clear_history(engine()));
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM history"), "0");
  auto announced = runtime_.block_on(changes.recv());
  ASSERT_TRUE(announced);
  EXPECT_TRUE(std::holds_alternative<HistoryCleared>(*announced));
}

}  // namespace
}  // namespace vesk::engine
