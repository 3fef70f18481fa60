// The import's table rules against the real databases: the upsert keys of
// tables with several kinds of key and unique index as each engine reports
// their structure, and the new-table name rules agreeing with what each
// database accepts.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <random>

#include "core/driver/sqlite_connection.h"
#include "core/engine/engine.h"
#include "core/engine/open_engine_connection.h"
#include "engine/transfer/import_table_rules.h"
#include "support/driver_test_support.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

using core::EngineKind;
using vesk::test::run;
using Keys = std::vector<std::vector<std::string>>;

// Runs the same test bodies once per engine, each time in a place of its own: a file in a
// temporary directory for SQLite, a randomly named schema or database on a test server for the
// others. SetUp fills schema_ and engine_, the helpers build names and statements from them so the
// bodies need little engine-specific SQL, and TearDown drops what was created.
class ImportTableRulesOnDatabase : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    const EngineKind kind = GetParam();
    core::ConnectionSpec spec;
    spec.engine = kind;
    std::optional<std::string> password;
    if (kind == EngineKind::Sqlite) {
      spec.file = (dir_.path() / "rules.db").string();
      ASSERT_TRUE(run(core::SqliteConnection::open(core::SqliteConnectOptions{*spec.file, false, true})));
      // SQLite's own name for the opened file's schema, so table() can qualify names the same way
      // on each engine and there is nothing to create or drop.
      schema_ = "main";
    } else {
      const auto server = kind == EngineKind::Postgres ? vesk::test::postgres_settings() : vesk::test::mysql_settings();
      if (!server) GTEST_SKIP() << "no test server";
      spec.host = server->host;
      spec.port = server->port;
      spec.user = server->user;
      spec.database = server->database;
      spec.ssl = core::SslMode::Off;
      password = server->password;
      std::random_device random;
      // Lower-case letters, digits and underscores only: the name is written unquoted in CREATE
      // and DROP but quoted in table(), and PostgreSQL folds only the unquoted form to lower case.
      // The random number keeps runs that share a server apart.
      schema_ = "vesk_ir_" + std::to_string(random() % 1000000000u);
    }
    auto opened = run(core::open_engine_connection(std::move(spec), std::move(password)));
    ASSERT_TRUE(opened) << core::debug_string(opened.error());
    // Must come before the CREATE statements, since exec() goes through engine_.
    engine_ = *opened;
    if (kind == EngineKind::Postgres) exec("CREATE SCHEMA " + schema_);
    if (kind == EngineKind::MySql) exec("CREATE DATABASE " + schema_);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped or failed, and then there is no connection
    // to drop anything with.
    if (!engine_) return;
    // CASCADE takes along the tables a test left in the schema; MySQL's DROP DATABASE does so by
    // itself. IF EXISTS covers a CREATE that failed in SetUp.
    if (GetParam() == EngineKind::Postgres) exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    if (GetParam() == EngineKind::MySql) exec("DROP DATABASE IF EXISTS " + schema_);
  }

  std::string quoted(std::string_view name) const {
    const char q = GetParam() == EngineKind::MySql ? '`' : '"';
    std::string out(1, q);
    for (const char c : name) {
      // A quote character inside the name is doubled so that it doesn't end the identifier: x'"y
      // becomes "x'""y" for PostgreSQL and SQLite, while MySQL's backticks leave its characters as
      // they are.
      if (c == q) out += q;
      out += c;
    }
    return out + q;
  }
  std::string table(std::string_view name) const { return quoted(schema_) + "." + quoted(name); }

  // SQLite names the schema on the index, the others on the table.
  std::string index(std::string_view unique, std::string_view name, std::string_view on, std::string_view keys) const {
    const bool sqlite = GetParam() == EngineKind::Sqlite;
    // For orders_email, SQLite gets "main"."orders_email" ON "orders" (email), and PostgreSQL gets
    // "orders_email" ON the schema-qualified table. `keys` is pasted in as raw SQL, parentheses
    // included, so it can also carry an expression or a WHERE clause.
    return "CREATE " + std::string(unique) + " INDEX " + (sqlite ? table(name) : quoted(name)) + " ON " +
           (sqlite ? quoted(on) : table(on)) + " " + std::string(keys);
  }

  // The ASSERT leaves only this function, not the calling test, so later statements still run and
  // may fail as a consequence; the first failure printed is the one to read.
  void exec(const std::string& sql) {
    auto done = run(engine_->execute_cancelable(sql));
    ASSERT_TRUE(done) << sql << "\n" << core::debug_string(done.error());
  }
  // Reports the database's verdict instead of failing the test. Any error counts as a refusal, and
  // an accepted table stays behind, so callers need a new table name each time.
  bool creates(const std::string& name, const std::vector<std::string>& columns) {
    std::string sql = "CREATE TABLE " + table(name) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + quoted(columns[i]) + " text";
    return run(engine_->execute_cancelable(sql + ")")).has_value();
  }
  Keys keys_of(const std::string& name) {
    auto structure = run(engine_->table_structure(core::TableRef{schema_, name}));
    // EXPECT, because an ASSERT can't be used in a function that returns a value. The empty list
    // returned on failure can't pass unnoticed, as this check has already failed the test.
    EXPECT_TRUE(structure) << core::debug_string(structure.error());
    return structure ? table_upsert_keys(*structure) : Keys{};
  }

  // Declared before engine_ and so destroyed after it: the fixture lets go of its SQLite
  // connection before the directory goes away.
  vesk::test::TempDir dir_;
  std::string schema_;
  core::EngineHandle engine_;
};

TEST_P(ImportTableRulesOnDatabase, UpsertKeysFromPrimaryKeysAndUniqueIndexes) {
  const EngineKind kind = GetParam();
  // MySQL can't put a unique index on a whole text column without a prefix length, so the indexed
  // columns need a bounded type there.
  const std::string text_type = kind == EngineKind::MySql ? "varchar(40)" : "text";
  exec("CREATE TABLE " + table("orders") + " (tenant int NOT NULL, id int NOT NULL, email " + text_type +
       ", code " + text_type + ", PRIMARY KEY (tenant, id))");
  exec(index("UNIQUE", "orders_email", "orders", "(email)"));
  exec(index("", "orders_code", "orders", "(code)"));
  // MariaDB has neither expression nor partial indexes.
  if (kind != EngineKind::MySql) {
    // Both are unique indexes, yet neither makes the plain column `code` unique over the whole
    // table, so neither may show up as a key.
    exec(index("UNIQUE", "orders_code_lower", "orders", "(lower(code))"));
    exec(index("UNIQUE", "orders_code_open", "orders", "(code) WHERE id > 0"));
  }
  // In the structure's index order, which each engine gives its own way.
  Keys orders = keys_of("orders");
  // Sorts the list of keys but not the columns within a key, so the expectation still checks that
  // tenant comes before id.
  std::sort(orders.begin(), orders.end());
  EXPECT_EQ(orders, (Keys{{"email"}, {"tenant", "id"}}));

  // A primary key that a unique index repeats is listed once.
  exec("CREATE TABLE " + table("people") + " (id int PRIMARY KEY, handle " + text_type + " UNIQUE)");
  const Keys people = keys_of("people");
  EXPECT_EQ(std::count(people.begin(), people.end(), std::vector<std::string>{"id"}), 1) << people.size();
  EXPECT_NE(std::find(people.begin(), people.end(), std::vector<std::string>{"handle"}), people.end());

  exec("CREATE TABLE " + table("log") + " (line " + text_type + ")");
  EXPECT_EQ(keys_of("log"), Keys{});
}

TEST_P(ImportTableRulesOnDatabase, NameRulesAgreeWithTheDatabase) {
  const EngineKind kind = GetParam();
  const auto columns = [](std::vector<std::string> names) {
    std::vector<NewTableColumn> out;
    for (auto& name : names) out.push_back({std::move(name), "text", "", true, false});
    return out;
  };
  // The first three pairs test which names count as the same, where engines may differ on letter
  // case. The last holds SQL punctuation and a quote character, which reach the database intact
  // only through quoted().
  const std::vector<std::vector<std::string>> cases = {{"Id", "id"}, {"a", "a"}, {"É", "é"}, {"x;--", "x'\"y"}};
  int n = 0;
  for (const auto& names : cases) {
    // No fixed answer is expected, only that the rule and the database agree. The numbered names
    // t0 to t3 keep a table left by an earlier case from causing a refusal.
    const bool rule = check_new_table_names(kind, "t" + std::to_string(n), columns(names)).has_value();
    EXPECT_EQ(creates("t" + std::to_string(n), names), rule) << names[0] << " " << names[1];
    ++n;
  }
  // The longest name each database keeps whole.
  if (kind != EngineKind::Sqlite) {
    const std::string longest(kind == EngineKind::Postgres ? 63 : 64, 'n');
    EXPECT_TRUE(check_new_table_names(kind, longest, columns({longest})));
    EXPECT_TRUE(creates(longest, {longest}));
    // Only the rule is asked here: PostgreSQL shortens an overlong name and creates the table
    // anyway, so creates() would not show a refusal.
    EXPECT_FALSE(check_new_table_names(kind, longest + "n", columns({"a"})));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ImportTableRulesOnDatabase,
                         ::testing::Values(EngineKind::Postgres, EngineKind::MySql, EngineKind::Sqlite),
                         [](const auto& info) {
                           // These strings become part of the test names, where GoogleTest allows
                           // only letters, digits and underscores and needs each to be different.
                           switch (info.param) {
                             case EngineKind::Postgres: return std::string("Postgres");
                             case EngineKind::MySql: return std::string("MySql");
                             case EngineKind::Sqlite: return std::string("Sqlite");
                           }
                           return std::string("Other");
                         });

}  // namespace
}  // namespace vesk::engine
