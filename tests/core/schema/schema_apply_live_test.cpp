// Reviewed plans applied through each engine on its real database: a second
// apply of the same plan, a table or object changed by someone else since
// review, a read-only connection, and a failing statement.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "base/async/task.h"
#include "core/catalog/object_list.h"
#include "core/driver/pg_connection.h"
#include "core/driver/sqlite_connection.h"
#include "core/engine/open_engine_connection.h"
#include "core/schema/objects/object_change_plan.h"
#include "core/schema/schema_change.h"
#include "core/schema/schema_operations.h"
#include "schema_fixtures.h"
#include "support/driver_test_support.h"
#include "support/pg_test_database.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::C;
using test::spec;
using vesk::test::run;

// One database of one engine with a schema of its own, so that tests of the
// same binary running at once never meet. On PostgreSQL the schema sits in a
// database of its own too: an object apply checks every view of its
// database, and the other test processes drop theirs at any moment.
class LiveDatabase {
 public:
  explicit LiveDatabase(EngineKind kind) : kind_(kind) {
    std::random_device random;
    schema_ = kind == EngineKind::Sqlite ? "main" : "vesk_sc_" + std::to_string(random() % 1000000000u);
  }

  // Creates the PostgreSQL database; false when that failed.
  bool prepare() {
    if (kind_ != EngineKind::Postgres) return true;
    own_database_ = std::make_unique<vesk::test::PgTestDatabase>(*vesk::test::postgres_settings());
    return own_database_->created();
  }

  // False when the server is not configured (the test is then skipped).
  bool available() const {
    switch (kind_) {
      case EngineKind::Postgres: return vesk::test::postgres_settings().has_value();
      case EngineKind::MySql: return vesk::test::mysql_settings().has_value();
      case EngineKind::Sqlite: return true;
    }
    return false;
  }

  EngineHandle open(bool read_only = false) {
    ConnectionSpec spec;
    spec.engine = kind_;
    spec.read_only = read_only;
    std::optional<std::string> password;
    if (kind_ == EngineKind::Sqlite) {
      spec.file = (dir_.path() / "live.db").string();
      if (!std::filesystem::exists(*spec.file)) {
        auto created = run(SqliteConnection::open(SqliteConnectOptions{*spec.file, false, true}));
        EXPECT_TRUE(created);
      }
    } else {
      const auto server = kind_ == EngineKind::Postgres ? own_database_->settings() : *vesk::test::mysql_settings();
      spec.host = server.host;
      spec.port = server.port;
      spec.user = server.user;
      spec.database = server.database;  // on MySQL, another database than the one changed
      spec.ssl = SslMode::Off;
      password = server.password;
    }
    auto engine = run(open_engine_connection(std::move(spec), std::move(password)));
    EXPECT_TRUE(engine) << debug_string(engine.error());
    return engine ? *engine : nullptr;
  }

  const vesk::test::ServerSettings& pg_server() const { return own_database_->settings(); }
  const std::string& schema() const { return schema_; }
  TableRef table() const { return TableRef{schema_, "t"}; }
  std::string qualified(const std::string& name) const {
    const char quote = kind_ == EngineKind::MySql ? '`' : '"';
    return std::string(1, quote) + schema_ + quote + "." + quote + name + quote;
  }

  // Pooled reads answer text only.
  std::string text(const std::string& expression) const {
    return "CAST(" + expression + (kind_ == EngineKind::MySql ? " AS CHAR)" : " AS TEXT)");
  }

  void exec(Engine& engine, const std::string& sql) {
    auto done = run(engine.execute_cancelable(sql));
    ASSERT_TRUE(done) << sql << "\n" << debug_string(done.error());
  }

  std::string one(Engine& engine, const std::string& sql) {
    auto rows = run(engine.query_rows(sql, {}));
    EXPECT_TRUE(rows) << sql << "\n" << (rows ? "" : debug_string(rows.error()));
    if (!rows || rows->empty() || rows->front().empty()) return "<none>";
    return rows->front().front().value_or("NULL");
  }

  void create_tables(Engine& engine) {
    if (kind_ == EngineKind::Postgres) exec(engine, "CREATE SCHEMA " + schema_);
    if (kind_ == EngineKind::MySql) exec(engine, "CREATE DATABASE " + schema_);
    exec(engine, "CREATE TABLE " + qualified("t") + " (id int PRIMARY KEY, name varchar(20))");
    exec(engine, "INSERT INTO " + qualified("t") + " VALUES (1, 'a')");
    exec(engine, "CREATE VIEW " + qualified("v") + " AS SELECT id FROM " + qualified("t"));
  }

  void drop_tables(Engine& engine) {
    if (kind_ == EngineKind::Postgres) exec(engine, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    if (kind_ == EngineKind::MySql) exec(engine, "DROP DATABASE IF EXISTS " + schema_);
  }

  // A change no plan made, the kind that matters to each engine's structure.
  void change_behind_the_plans_back(Engine& engine) {
    switch (kind_) {
      case EngineKind::Postgres: exec(engine, "COMMENT ON COLUMN " + qualified("t") + ".name IS 'new'"); break;
      case EngineKind::MySql:
        exec(engine, "ALTER TABLE " + qualified("t") + " MODIFY name varchar(20) COMMENT 'new'");
        break;
      case EngineKind::Sqlite:
        exec(engine, "CREATE TRIGGER t_touch AFTER UPDATE ON t BEGIN SELECT 1; END");
        break;
    }
  }

  void redefine_view(Engine& engine) {
    if (kind_ == EngineKind::Sqlite) {
      exec(engine, "DROP VIEW v");
      exec(engine, "CREATE VIEW v AS SELECT id + 0 AS id FROM t");
    } else {
      exec(engine, "CREATE OR REPLACE VIEW " + qualified("v") + " AS SELECT id + 0 AS id FROM " + qualified("t"));
    }
  }

 private:
  EngineKind kind_;
  std::string schema_;
  vesk::test::TempDir dir_;
  std::unique_ptr<vesk::test::PgTestDatabase> own_database_;
};

class SchemaApplyLive : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    if (!db_.available()) {
      if (vesk::test::running_in_ci()) FAIL() << "the test servers are not configured";
      GTEST_SKIP() << "test server not configured";
    }
    ASSERT_TRUE(db_.prepare());
    engine_ = db_.open();
    ASSERT_TRUE(engine_);
    db_.create_tables(*engine_);
  }
  void TearDown() override {
    if (engine_) {
      db_.drop_tables(*engine_);
      run(engine_->close_pool());
    }
  }

  SchemaChangePlan add_column_plan() {
    const SchemaChange change{C::AddColumn{spec("note", "varchar(10)", true, "'x'")}};
    auto plan = run(engine_->plan_schema_change(db_.table(), change));
    EXPECT_TRUE(plan) << debug_string(plan.error());
    return *plan;
  }

  bool atomic() const { return GetParam() != EngineKind::MySql; }

  LiveDatabase db_{GetParam()};
  EngineHandle engine_;
};

TEST_P(SchemaApplyLive, ASecondApplyFindsTheTableChanged) {
  const auto plan = add_column_plan();
  auto first = run(engine_->apply_schema_plan(plan));
  ASSERT_TRUE(first) << debug_string(first.error());
  ApplyOutcome without_listing = *first;
  without_listing.listing.reset();
  EXPECT_EQ(without_listing, (ApplyOutcome{std::nullopt, 1, atomic()}));
  EXPECT_EQ(db_.one(*engine_, "SELECT note FROM " + db_.qualified("t")), "x");

  auto second = run(engine_->apply_schema_plan(plan));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(second.error().message, "The table changed after this draft was reviewed");
}

TEST_P(SchemaApplyLive, AChangeSinceReviewIsAConflict) {
  const auto plan = add_column_plan();
  db_.change_behind_the_plans_back(*engine_);
  auto applied = run(engine_->apply_schema_plan(plan));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind, ErrorKind::Conflict);
}

TEST_P(SchemaApplyLive, AReadOnlyConnectionIsRefusedFirst) {
  const auto plan = add_column_plan();
  auto read_only = db_.open(true);
  ASSERT_TRUE(read_only);
  auto refused = run(read_only->apply_schema_plan(plan));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  auto object = run(read_only->apply_object_change(ObjectChangePlan{}));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().kind, ErrorKind::ReadOnly);
  run(read_only->close_pool());
}

TEST_P(SchemaApplyLive, AFailingSecondStatementLeavesWhatTheEngineCannotUndo) {
  auto plan = add_column_plan();
  plan.statements.push_back("ALTER TABLE " + db_.qualified("missing") + " ADD COLUMN x int");
  auto outcome = run(engine_->apply_schema_plan(plan));
  ASSERT_TRUE(outcome) << debug_string(outcome.error());
  ASSERT_TRUE(outcome->failure);
  // One transaction undoes the first statement too; MySQL's DDL committed it.
  EXPECT_EQ(outcome->completed_steps, atomic() ? 0u : 1u);
  EXPECT_EQ(outcome->atomic, atomic());
  auto rows = run(engine_->query_rows("SELECT note FROM " + db_.qualified("t"), {}));
  EXPECT_EQ(rows.has_value(), !atomic());
}

// What the apply sets on its session lasts for the apply alone: its
// statements run under the server's own statement limit and the pool's lock
// limit, and the pooled reading after it, applied or not, is on the same
// connection, which has the pool's limits again and no lock left.
TEST_P(SchemaApplyLive, WhatTheApplySetsOnItsSessionEndsWithIt) {
  if (GetParam() == EngineKind::Sqlite) GTEST_SKIP() << "an SQLite file has no session limits";
  const bool pg = GetParam() == EngineKind::Postgres;
  const std::string seen = db_.qualified("seen");
  // What the plan's statements saw, and what the next reading sees.
  const std::string record =
      pg ? "CREATE TABLE " + seen +
               " AS SELECT pg_backend_pid() AS pid, (SELECT setting = reset_val FROM pg_settings WHERE name = "
               "'statement_timeout') AS server_limit, current_setting('lock_timeout') AS lock_limit"
         : "SET @apply_saw = CONCAT(CONNECTION_ID(), ' ', @@max_statement_time = @@GLOBAL.max_statement_time, ' ', "
           "@@lock_wait_timeout)";
  const std::string saw = pg ? "SELECT (pid = pg_backend_pid())::text || ' ' || server_limit::text || ' ' || lock_limit "
                               "FROM " + seen
                             : "SELECT CONCAT(@apply_saw = CONCAT(CONNECTION_ID(), ' 1 10'))";
  const std::string after =
      pg ? "SELECT current_setting('statement_timeout') || ' ' || current_setting('lock_timeout') || ' ' || (SELECT "
           "count(*) FROM pg_locks WHERE relation = '" + db_.qualified("t") + "'::regclass)::text"
         : "SELECT CONCAT(CAST(@@max_statement_time AS UNSIGNED), ' ', @@lock_wait_timeout, ' ', (SELECT COUNT(*) FROM " +
               db_.qualified("v") + "))";
  int added = 0;
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failed" : "applied");
    const SchemaChange change{C::AddColumn{spec("note_" + std::to_string(++added), "int", true, std::nullopt)}};
    auto plan = run(engine_->plan_schema_change(db_.table(), change));
    ASSERT_TRUE(plan) << debug_string(plan.error());
    plan->statements.push_back(record);
    if (fails) plan->statements.push_back("ALTER TABLE " + db_.qualified("missing") + " ADD COLUMN x int");
    auto outcome = run(engine_->apply_schema_plan(*plan));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    EXPECT_EQ(outcome->failure.has_value(), fails);
    // A rolled back transaction took what it recorded with it.
    if (!fails || !pg) {
      EXPECT_EQ(db_.one(*engine_, saw), pg ? "true true 10s" : "1");
    }
    EXPECT_EQ(db_.one(*engine_, after), pg ? "5min 10s 0" : "300 10 1");
  }
}

// On MariaDB a plan's statements go in one compound statement, with the
// connection's tables read after them. A failing statement still tells how
// many before it took effect; a plan the server cannot parse as one goes a
// statement at a time. The session's statement limit is what it was before
// (lifted for the compound alone), and the table's lock is gone.
TEST_P(SchemaApplyLive, StatementsSentTogetherTellHowManyRan) {
  if (GetParam() != EngineKind::MySql) GTEST_SKIP() << "MariaDB's compound statement";
  if (db_.one(*engine_, "SELECT CAST(VERSION() LIKE '%MariaDB%' AS CHAR)") != "1") GTEST_SKIP() << "not MariaDB";
  db_.exec(*engine_, "SET SESSION max_statement_time = 299");
  const std::string session = db_.one(*engine_, "SELECT CAST(CONNECTION_ID() AS CHAR)");
  const std::string t = db_.qualified("t");
  const std::string missing = "ALTER TABLE " + db_.qualified("missing") + " ADD COLUMN x int";
  struct Case {
    const char* label;
    std::vector<std::string> statements;
    std::uint64_t completed;
    bool fails;
    const char* limit_after;
  };
  const Case cases[] = {
      {"the second fails", {"ALTER TABLE " + t + " ADD COLUMN a1 int", missing}, 1, true, "299"},
      {"the first fails", {missing, "ALTER TABLE " + t + " ADD COLUMN a2 int"}, 0, true, "299"},
      {"all apply, a quote doubled among them",
       {"ALTER TABLE " + t + " ADD COLUMN a3 varchar(10) DEFAULT 'it''s'", "CREATE INDEX t_a3 ON " + t + " (a3)",
        "DROP INDEX t_a3 ON " + t},
       3, false, "299"},
      // Nothing of it runs; one at a time, the session's limit lifted and
      // put back to the pool's.
      {"one the server cannot parse", {"ALTER TABLE " + t + " ADD COLUMN a4 int", "ALTER TABLE " + t + " ADD COLUMN"},
       1, true, "300"},
  };
  int added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SchemaChange change{C::AddColumn{spec("unused_" + std::to_string(++added), "int", true, std::nullopt)}};
    auto plan = run(engine_->plan_schema_change(db_.table(), change));
    ASSERT_TRUE(plan) << debug_string(plan.error());
    plan->statements = c.statements;
    auto outcome = run(engine_->apply_schema_plan(*plan));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    EXPECT_EQ(outcome->failure.has_value(), c.fails) << (outcome->failure ? debug_string(*outcome->failure) : "");
    EXPECT_EQ(outcome->completed_steps, c.completed);
    EXPECT_EQ(db_.one(*engine_, "SELECT CAST(COUNT(*) AS CHAR) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                                    db_.schema() + "' AND TABLE_NAME = 't' AND COLUMN_NAME = 'a" +
                                    std::to_string(added) + "'"),
              c.completed > 0 ? "1" : "0");
    if (c.fails) {
      EXPECT_FALSE(outcome->listing);
    } else {
      ASSERT_TRUE(outcome->listing);
      const auto& listing = *outcome->listing;
      const auto listed = [&](const char* name, bool view) {
        return std::any_of(listing.begin(), listing.end(), [&](const TableEntry& entry) {
          return entry.schema == db_.schema() && entry.name == name && entry.is_view == view;
        });
      };
      EXPECT_TRUE(listed("t", false));
      EXPECT_TRUE(listed("v", true));
    }
    EXPECT_EQ(db_.one(*engine_, "SELECT CONCAT(CONNECTION_ID(), ' ', CAST(@@max_statement_time AS UNSIGNED), ' ', "
                                "(SELECT COUNT(*) FROM " + db_.qualified("v") + "))"),
              session + " " + c.limit_after + " 1");
  }
  EXPECT_EQ(db_.one(*engine_, "SELECT a3 FROM " + t), "it's");
}

// On PostgreSQL the COMMIT goes out with the plan's statements. A statement's
// trailing comment must not swallow it, and a COMMIT that fails (a check
// deferred to the transaction's end) leaves nothing applied. Either way no
// session is left in a transaction or holding the table.
TEST_P(SchemaApplyLive, TheTransactionsEndGoesWithItsStatements) {
  if (GetParam() != EngineKind::Postgres) GTEST_SKIP() << "a transaction's end sent with its statements";
  db_.exec(*engine_, "ALTER TABLE " + db_.qualified("t") +
                         " ADD CONSTRAINT t_name_once UNIQUE (name) DEFERRABLE INITIALLY DEFERRED");
  struct Case {
    const char* label;
    std::string statement;
    bool fails;
  };
  const Case cases[] = {
      {"a trailing comment", "COMMENT ON COLUMN " + db_.qualified("t") + ".id IS 'key' -- the key", false},
      {"a check deferred to the end", "INSERT INTO " + db_.qualified("t") + " VALUES (2, 'a')", true},
  };
  int added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string column = "note_" + std::to_string(++added);
    const SchemaChange change{C::AddColumn{spec(column, "int", true, std::nullopt)}};
    auto plan = run(engine_->plan_schema_change(db_.table(), change));
    ASSERT_TRUE(plan) << debug_string(plan.error());
    plan->statements.push_back(c.statement);
    auto outcome = run(engine_->apply_schema_plan(*plan));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    ASSERT_EQ(outcome->failure.has_value(), c.fails);
    if (c.fails) {
      EXPECT_NE(debug_string(*outcome->failure).find("t_name_once"), std::string::npos)
          << debug_string(*outcome->failure);
    }
    EXPECT_EQ(outcome->completed_steps, c.fails ? 0u : 2u);
    EXPECT_EQ(db_.one(*engine_, "SELECT count(*)::text FROM information_schema.columns WHERE table_schema = '" +
                                    db_.schema() + "' AND table_name = 't' AND column_name = '" + column + "'"),
              c.fails ? "0" : "1");
    EXPECT_EQ(db_.one(*engine_, "SELECT (SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                "state LIKE 'idle in transaction%')::text || ' ' || (SELECT count(*) FROM pg_locks "
                                "WHERE relation = '" + db_.qualified("t") + "'::regclass)::text"),
              "0 0");
  }
}

// On PostgreSQL a plan that makes a table reads the connection's tables and
// the new table on its own connection right after its COMMIT: the outcome
// holds them only when the table was made, and the table as a reading of
// its own finds it.
TEST_P(SchemaApplyLive, APlanThatMakesATableSaysWhatItRead) {
  if (GetParam() != EngineKind::Postgres) GTEST_SKIP() << "PostgreSQL's readings after a CREATE";
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> statements;
    bool made;
  };
  const std::vector<Case> cases = {
      {"a table with a key, a default and a comment", "a",
       {"CREATE TABLE " + db_.qualified("a") + " (id int PRIMARY KEY, note varchar(10) DEFAULT 'x')",
        "COMMENT ON TABLE " + db_.qualified("a") + " IS 'made'"},
       true},
      {"a CREATE that fails", "f", {"CREATE TABLE " + db_.qualified("f") + " (id no_such_type)"}, false},
      {"a second statement that fails", "s",
       {"CREATE TABLE " + db_.qualified("s") + " (id int)", "CREATE TABLE " + db_.qualified("s") + " (id int)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchemaChangePlan plan;
    plan.table = TableRef{db_.schema(), c.name};
    plan.engine = SqlDialect::Postgres;
    plan.statements = c.statements;
    auto outcome = run(engine_->apply_schema_plan(plan));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    ASSERT_EQ(outcome->failure.has_value(), !c.made);
    EXPECT_EQ(outcome->completed_steps, c.made ? c.statements.size() : 0u);
    ASSERT_EQ(outcome->listing.has_value(), c.made);
    ASSERT_EQ(outcome->created_structure.has_value(), c.made);
    auto structure = run(engine_->table_structure(plan.table));
    ASSERT_EQ(structure.has_value(), c.made);
    if (!c.made) continue;
    for (const auto& [name, view] : {std::pair{"t", false}, std::pair{"v", true}, std::pair{"a", false}}) {
      EXPECT_TRUE(std::any_of(outcome->listing->begin(), outcome->listing->end(), [&](const TableEntry& entry) {
        return entry.schema == db_.schema() && entry.name == name && entry.is_view == view;
      })) << name;
    }
    EXPECT_EQ(*outcome->created_structure, *structure);
    EXPECT_EQ(outcome->created_structure->comment, std::optional<std::string>("made"));
  }
  EXPECT_EQ(db_.one(*engine_, "SELECT count(*)::text FROM pg_stat_activity WHERE datname = current_database() AND "
                              "state LIKE 'idle in transaction%'"),
            "0");
}

// The server ends the apply's session while its lock waits for another
// session's: the apply fails as a connection the server closed, with
// nothing applied, and the engine's next reading still runs.
TEST_P(SchemaApplyLive, ASessionEndedWhileTheLockWaitsFailsAsClosedWithNothingApplied) {
  if (GetParam() != EngineKind::Postgres) GTEST_SKIP() << "a PostgreSQL session ended from outside";
  const auto plan = add_column_plan();
  auto colleague = run(PgConnection::connect(vesk::test::pg_options(db_.pg_server())));
  ASSERT_TRUE(colleague);
  ASSERT_TRUE(run(colleague->execute("BEGIN; LOCK TABLE " + db_.qualified("t") + " IN ACCESS SHARE MODE")));
  auto applying = base::spawn(vesk::test::driver_runtime().executor(), engine_->apply_schema_plan(plan));
  const std::string waiting = "FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database() "
                              "AND query LIKE 'LOCK TABLE %" + db_.schema() + "%'";
  bool seen = false;
  for (int i = 0; i < 600 && !seen && !applying.is_finished(); ++i) {
    seen = db_.one(*engine_, "SELECT count(*)::text " + waiting) == "1";
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(seen) << "the apply never waited on the lock";
  db_.one(*engine_, "SELECT pg_terminate_backend(pid)::text " + waiting);
  auto ended = vesk::test::driver_runtime().block_on(std::move(applying).join());
  ASSERT_TRUE(ended && *ended) << (ended ? debug_string((*ended).error()) : "aborted");
  ASSERT_TRUE((**ended).failure);
  EXPECT_EQ((**ended).failure->kind, ErrorKind::Unreachable) << debug_string(*(**ended).failure);
  EXPECT_NE((**ended).failure->detail.value_or("").find("terminating connection"), std::string::npos);
  EXPECT_EQ((**ended).completed_steps, 0u);
  ASSERT_TRUE(run(colleague->execute("ROLLBACK")));
  EXPECT_EQ(db_.one(*engine_, "SELECT count(*)::text FROM information_schema.columns WHERE table_schema = '" +
                                  db_.schema() + "' AND table_name = 't'"),
            "2");
}

TEST_P(SchemaApplyLive, AnObjectChangedAfterReviewIsRefused) {
  const ObjectRef view{ObjectKind::View, db_.schema(), "v", "", std::nullopt};
  const std::string definition = "CREATE VIEW v AS SELECT id * 2 AS id FROM t";
  auto plan = run(engine_->review_object_change(view, definition));
  ASSERT_TRUE(plan) << debug_string(plan.error());
  ASSERT_TRUE(plan->current);

  db_.redefine_view(*engine_);
  auto refused = run(engine_->apply_object_change(*plan));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The object changed after review. Refresh and review the new definition.");

  auto again = run(engine_->review_object_change(view, definition));
  ASSERT_TRUE(again) << debug_string(again.error());
  auto applied = run(engine_->apply_object_change(*again));
  ASSERT_TRUE(applied) << debug_string(applied.error());
  EXPECT_EQ(applied->completed_steps, again->statements.size());
  EXPECT_EQ(db_.one(*engine_, "SELECT " + db_.text("id") + " FROM " + db_.qualified("v")), "2");
}

// The connection's default database is another one than the procedure's: the
// definition's unqualified name must still land in the procedure's own.
TEST(SchemaApplyLiveMySql, AProcedureIsRecreatedInItsOwnDatabase) {
  LiveDatabase db(EngineKind::MySql);
  if (!db.available()) {
    if (vesk::test::running_in_ci()) FAIL() << "the test servers are not configured";
    GTEST_SKIP() << "test server not configured";
  }
  auto engine = db.open();
  ASSERT_TRUE(engine);
  db.create_tables(*engine);
  db.exec(*engine, "CREATE PROCEDURE " + db.qualified("p") + "() BEGIN SELECT 1; END");
  const ObjectRef procedure{ObjectKind::Procedure, db.schema(), "p", "", std::nullopt};
  auto plan = run(engine->review_object_change(procedure, "CREATE PROCEDURE p() BEGIN SELECT 2; END"));
  ASSERT_TRUE(plan) << debug_string(plan.error());
  ASSERT_TRUE(plan->current);
  auto applied = run(engine->apply_object_change(*plan));
  ASSERT_TRUE(applied) << debug_string(applied.error());
  EXPECT_EQ(*applied, (ApplyOutcome{std::nullopt, 2, false}));
  const std::string routines =
      "SELECT " + db.text("count(*)") + " FROM information_schema.routines WHERE routine_name = 'p' AND ";
  EXPECT_EQ(db.one(*engine, routines + "routine_schema = '" + db.schema() + "' AND routine_definition LIKE '%SELECT 2%'"),
            "1");
  EXPECT_EQ(db.one(*engine, routines + "routine_schema = DATABASE()"), "0");
  db.drop_tables(*engine);
  run(engine->close_pool());
}

// The engine over `db`'s tables on a MariaDB server, or none with why the
// test is skipped (a server missing in CI fails it as well).
EngineHandle open_mariadb_tables(LiveDatabase& db, std::string& skipped) {
  skipped = "test server not configured";
  if (!db.available()) {
    if (vesk::test::running_in_ci()) ADD_FAILURE() << "the test servers are not configured";
    return nullptr;
  }
  auto engine = db.open();
  if (!engine) {
    ADD_FAILURE() << "the MariaDB engine did not open";
    return nullptr;
  }
  if (db.one(*engine, "SELECT VERSION()").find("MariaDB") == std::string::npos) {
    skipped = "MySQL has no compound statements";
    return nullptr;
  }
  db.create_tables(*engine);
  return engine;
}

// On MariaDB a plan that makes a table runs in one compound statement that
// also reads the connection's tables and the new table: the outcome must
// still say how many statements took effect, give a failing CREATE in its
// own words, and hold the table only when an import into it can be atomic.
TEST(SchemaApplyLiveMySql, APlanThatMakesATableSaysWhatItMadeAndWhatItRead) {
  LiveDatabase db(EngineKind::MySql);
  std::string skipped;
  auto engine = open_mariadb_tables(db, skipped);
  if (!engine) GTEST_SKIP() << skipped;
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> statements;
    std::uint64_t completed;
    bool failed;
    bool table_read;
  };
  const auto create = [&db](const std::string& name, const std::string& rest) {
    return "CREATE TABLE " + db.qualified(name) + " " + rest;
  };
  const std::vector<Case> cases = {
      {"an InnoDB table", "a", {create("a", "(id int PRIMARY KEY, note varchar(10) DEFAULT 'x') ENGINE=InnoDB")}, 1,
       false, true},
      {"a MyISAM table", "m", {create("m", "(id int) ENGINE=MyISAM")}, 1, false, false},
      {"a second statement that fails", "s", {create("s", "(id int)"), create("s", "(id int)")}, 1, true, false},
      {"a CREATE that fails", "f", {create("f", "(id int) ENGINE=NoSuchEngine")}, 0, true, false},
      // The name is free when the block tests it, then taken when its
      // CREATE runs, as when another session makes the table between them.
      {"a CREATE whose name was taken after the check", "p", {create("t", "(id int)")}, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchemaChangePlan plan;
    plan.table = TableRef{db.schema(), c.name};
    plan.engine = SqlDialect::MySql;
    plan.statements = c.statements;
    auto outcome = run(engine->apply_schema_plan(plan));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    EXPECT_EQ(outcome->completed_steps, c.completed);
    ASSERT_EQ(outcome->failure.has_value(), c.failed);
    EXPECT_EQ(outcome->listing.has_value(), !c.failed);
    if (outcome->listing) {
      for (const std::string name : {"t", c.name.c_str()}) {
        EXPECT_TRUE(std::any_of(outcome->listing->begin(), outcome->listing->end(), [&](const TableEntry& entry) {
          return entry.schema == db.schema() && entry.name == name;
        })) << name;
      }
    }
    EXPECT_EQ(outcome->created_structure.has_value(), c.table_read);
    auto structure = run(engine->table_structure(plan.table));
    EXPECT_EQ(structure.has_value(), c.completed > 0);
    if (outcome->created_structure && structure) {
      EXPECT_EQ(*outcome->created_structure, *structure);
    }
    if (c.failed && c.completed == 0) {
      auto alone = run(engine->execute_cancelable(c.statements.front()));
      ASSERT_FALSE(alone);
      EXPECT_EQ(outcome->failure->kind, alone.error().kind);
      EXPECT_EQ(outcome->failure->message, alone.error().message);
    }
  }
  db.drop_tables(*engine);
  run(engine->close_pool());
}

// On MariaDB the check that the name of a table to make is free goes in the
// compound that makes it: a name held by a table or a view, as the server
// compares names, must be refused exactly as the check on its own refuses
// it, with nothing made; a name that only looks alike must be made.
TEST(SchemaApplyLiveMySql, APlanThatMakesATakenNameIsRefusedAsItsCheckRefusesIt) {
  LiveDatabase db(EngineKind::MySql);
  std::string skipped;
  auto engine = open_mariadb_tables(db, skipped);
  if (!engine) GTEST_SKIP() << skipped;
  const std::string other_schema = db.schema() + "_o";
  db.exec(*engine, "CREATE DATABASE " + other_schema);
  const bool folds_case = db.one(*engine, "SELECT " + db.text("@@lower_case_table_names")) != "0";
  struct Case {
    const char* what;
    TableRef table;
    std::string held;  // the object of the fixture that stays as it was
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a table", TableRef{db.schema(), "t"}, "t", true},
      {"a view", TableRef{db.schema(), "v"}, "v", true},
      {"a table in another letter case", TableRef{db.schema(), "T"}, "t", folds_case},
      {"a table of another schema", TableRef{other_schema, "t"}, "t", false},
  };
  const auto qualified = [](const TableRef& table) {
    return "`" + table.schema + "`.`" + table.name + "`";
  };
  const TableRef second{db.schema(), "second"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchemaChangePlan plan;
    plan.table = c.table;
    plan.engine = SqlDialect::MySql;
    plan.statements = {"CREATE TABLE " + qualified(c.table) + " (id int)",
                       "CREATE TABLE " + qualified(second) + " (id int)"};
    auto held = run(engine->table_structure(TableRef{db.schema(), c.held}));
    ASSERT_TRUE(held) << debug_string(held.error());
    auto checked = run(verify_schema_plan_current(*engine, plan));
    ASSERT_EQ(checked.has_value(), !c.taken);

    auto outcome = run(engine->apply_schema_plan(plan));
    auto after = run(engine->table_structure(TableRef{db.schema(), c.held}));
    ASSERT_TRUE(after) << debug_string(after.error());
    EXPECT_EQ(*after, *held);
    if (c.taken) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, checked.error().kind);
      EXPECT_EQ(outcome.error().message, checked.error().message);
      EXPECT_EQ(outcome.error().hint, checked.error().hint);
      auto made = run(engine->table_structure(second));
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().kind, ErrorKind::NotFound);
    } else {
      ASSERT_TRUE(outcome) << debug_string(outcome.error());
      EXPECT_FALSE(outcome->failure) << debug_string(*outcome->failure);
      EXPECT_EQ(outcome->completed_steps, 2u);
      EXPECT_TRUE(run(engine->table_structure(c.table)));
      db.exec(*engine, "DROP TABLE " + qualified(c.table) + ", " + qualified(second));
    }
  }
  db.exec(*engine, "DROP DATABASE " + other_schema);
  db.drop_tables(*engine);
  run(engine->close_pool());
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaApplyLive, ::testing::Values(EngineKind::Postgres, EngineKind::MySql, EngineKind::Sqlite),
                         [](const auto& info) { return std::string(engine_kind_label(info.param)); });

}  // namespace
}  // namespace vesk::core
