/*
 * Gives a test one database file in a temporary directory of its own. SetUp creates the file and
 * closes that connection; the helpers then open it again by path, so they share nothing but what
 * is on disk. Only SetUp asks for the file to be created, so a fixture that overrides it must call
 * it first.
 */
#pragma once
// A scratch SQLite database file and an engine opened on it, for the SQLite
// engine tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "core/driver/sqlite_connection.h"
#include "core/engines/sqlite/sqlite_engine.h"
#include "core/run/run_event.h"
#include "core/sql/statement_splitter.h"
#include "support/driver_test_support.h"
#include "support/temp_dir.h"

namespace vesk::test {

class SqliteScratch : public ::testing::Test {
 protected:
  std::string db_path() const { return (dir_.path() / "scratch.db").string(); }

  void SetUp() override {
    core::SqliteConnectOptions create;
    create.path = db_path();
    create.create_if_missing = true;
    auto conn = run(core::SqliteConnection::open(create));
    ASSERT_TRUE(conn) << conn.error().display;
    conn->close();
  }

  // Runs `sql` (any number of statements) on a connection of its own.
  void exec(const std::string& sql) {
    core::SqliteConnectOptions options;
    options.path = db_path();
    auto conn = run(core::SqliteConnection::open(options));
    // A failed ASSERT leaves only this function, and the calling test runs on.
    ASSERT_TRUE(conn) << conn.error().display;
    auto done = run(conn->execute(sql));
    ASSERT_TRUE(done) << done.error().display << " in " << sql;
  }

  std::vector<std::vector<std::optional<std::string>>> rows_of(const std::string& sql) {
    core::SqliteConnectOptions options;
    options.path = db_path();
    auto conn = run(core::SqliteConnection::open(options));
    // A failure to connect or to run the query looks the same as a query without rows.
    if (!conn) return {};
    auto rows = run(conn->query(sql));
    return rows ? rows->rows : decltype(rows->rows){};
  }

  std::shared_ptr<core::SqliteEngine> open_engine(bool read_only = false) {
    core::ConnectionSpec spec;
    spec.engine = core::EngineKind::Sqlite;
    spec.file = db_path();
    spec.read_only = read_only;
    auto engine = run(core::open_sqlite_connection(spec));
    // A failed open is recorded here and gives null, so callers must check the pointer before use.
    EXPECT_TRUE(engine) << (engine ? "" : core::debug_string(engine.error()));
    return engine ? *engine : nullptr;
  }

  TempDir dir_;
};

inline std::vector<core::ScriptStatement> script(const std::string& text) {
  return core::split_statements(text, core::SqlDialect::Sqlite, false, false);
}

// Takes only the events already queued and does not wait for later ones.
inline std::vector<core::RunEvent> drain_events(base::UnboundedReceiver<core::RunEvent>& receiver) {
  std::vector<core::RunEvent> events;
  while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
  return events;
}

}  // namespace vesk::test
