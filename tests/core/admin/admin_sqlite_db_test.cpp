// Server administration on an SQLite file: the refusals, the attached
// databases, the file's statistics and re-reading a cell by its key.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/admin/admin_expectations.h"
#include "core/admin/database_list.h"
#include "core/admin/end_server_session.h"
#include "core/admin/server_role.h"
#include "core/admin/server_session.h"
#include "core/admin/server_stats.h"
#include "core/engines/sqlite/sqlite_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// The fixture adds nothing of its own to SqliteScratch; it gives these tests a suite name. They
// share the scratch directory dir_, the database file at db_path(), exec() for preparing rows and
// open_engine(), where true asks for a read-only engine.
class AdminSqliteTest : public test::SqliteScratch {};

// Pins the whole error, not just its message: a refusal that began to carry a hint or a detail
// would fail here too.
void expect_other(const VeskError& error, const std::string& message) {
  EXPECT_EQ(error.kind, ErrorKind::Other);
  EXPECT_EQ(error.message, message);
  EXPECT_FALSE(error.hint);
  EXPECT_FALSE(error.detail);
}

TEST_F(AdminSqliteTest, ServerRequestsWithoutAnSqliteFormAreRefused) {
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  auto sessions = run(list_server_sessions(*engine));
  ASSERT_FALSE(sessions);
  expect_other(sessions.error(), "A session list is not available for SQLite");
  auto roles = run(list_roles(*engine));
  ASSERT_FALSE(roles);
  expect_other(roles.error(), "A role list is not available for SQLite");
  // "1" is a well-formed id, so the only ground left for this refusal is the engine being SQLite.
  auto ended = run(end_server_session(*engine, "1", false));
  ASSERT_FALSE(ended);
  expect_other(ended.error(), "Ending a session is not available for SQLite");
  // The same engine now answers with the id error, which shows that the form of the id is checked
  // before the kind of server.
  auto bad_id = run(end_server_session(*engine, "x", true));
  ASSERT_FALSE(bad_id);
  expect_other(bad_id.error(), "That is not a session id");
  run(engine->close_pool());

  expect_read_only_refusal(open_engine(true));
}

TEST_F(AdminSqliteTest, TheDatabaseListShowsMainFirstThenAnAttachedFile) {
  const std::string aux = (dir_.path() / "aux.db").string();
  {
    SqliteConnectOptions create;  // the engine's connections never create a file
    create.path = aux;
    create.create_if_missing = true;
    auto made = run(SqliteConnection::open(create));
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(made) << made.error().display;
    made->close();
  }
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  // Listing once before the attachment fixes the baseline at one entry, so the second entry
  // further down can only come from ATTACH.
  auto alone = run(database_list(engine));
  ASSERT_TRUE(alone) << debug_string(alone.error());
  ASSERT_EQ(alone->size(), 1u);
  EXPECT_EQ(alone->front().name, "main");
  EXPECT_TRUE(alone->front().current);
  ASSERT_TRUE(alone->front().file);
  // Both paths are canonicalised because the same file can be spelled in two ways, for example
  // through a symbolic link in the temporary directory.
  EXPECT_EQ(std::filesystem::weakly_canonical(*alone->front().file), std::filesystem::weakly_canonical(db_path()));

  // Work on the engine runs one call at a time here, so the pool hands the
  // same connection back and the attachment stays visible.
  auto attached = run(engine->execute_cancelable("ATTACH DATABASE '" + aux + "' AS aux"));
  ASSERT_TRUE(attached) << debug_string(attached.error());
  auto listed = run(database_list(engine));
  ASSERT_TRUE(listed) << debug_string(listed.error());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "main");
  EXPECT_TRUE((*listed)[0].current);
  EXPECT_EQ((*listed)[1].name, "aux");
  // Attaching a file does not change which database is current: main keeps the flag, and aux is
  // listed as one that can be connected to.
  EXPECT_FALSE((*listed)[1].current);
  EXPECT_TRUE((*listed)[1].can_connect);
  EXPECT_EQ((*listed)[1].size_bytes, std::nullopt);
  ASSERT_TRUE((*listed)[1].file);
  EXPECT_EQ(std::filesystem::weakly_canonical(*(*listed)[1].file), std::filesystem::weakly_canonical(aux));
  run(engine->close_pool());
}

TEST_F(AdminSqliteTest, AReadOnlyFileStillDescribesItself) {
  auto read_only = open_engine(true);
  ASSERT_TRUE(read_only);
  auto stats = run(server_statistics(*read_only));
  // EXPECT is enough here because nothing below reads the statistics, and the database list is
  // still checked if they fail.
  EXPECT_TRUE(stats) << debug_string(stats.error());
  auto databases = run(database_list(read_only));
  ASSERT_TRUE(databases) << debug_string(databases.error());
  EXPECT_EQ(databases->size(), 1u);
  run(read_only->close_pool());
}

TEST_F(AdminSqliteTest, StatisticsGiveTheVersionAndTheFilesPages) {
  // The table is written before the engine opens, and nothing writes between the statistics and
  // the size check below, so both see the file in the same state.
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT); INSERT INTO t VALUES (1, 'x')");
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  auto stats = run(server_statistics(*engine));
  // The pool is closed before the first check that can leave the test early, so a failed ASSERT
  // does not skip the closing.
  run(engine->close_pool());
  ASSERT_TRUE(stats) << debug_string(stats.error());
  // Only the prefix is compared, so the test does not depend on the SQLite version it is linked
  // with.
  EXPECT_TRUE(stats->version.starts_with("SQLite ")) << stats->version;
  ASSERT_TRUE(stats->database_size);
  EXPECT_EQ(*stats->database_size, std::filesystem::file_size(db_path()));
  // SQLite is a library working on a file, with no server process to count connections or uptime,
  // so these values are absent rather than zero.
  EXPECT_EQ(stats->connections, std::nullopt);
  EXPECT_EQ(stats->max_connections, std::nullopt);
  EXPECT_EQ(stats->uptime_seconds, std::nullopt);
}

TEST_F(AdminSqliteTest, ACellIsReadByItsKeyUntilTheRowIsDeleted) {
  exec("CREATE TABLE r (k TEXT PRIMARY KEY, v TEXT); INSERT INTO r VALUES ('it''s', 'quoted'), ('n', NULL)");
  // The last value is 1 for k and absent for v, in line with the table, where k alone is the
  // primary key. That is why each key passed below has one element.
  const std::vector<GridColumn> columns{GridColumn{"k", "TEXT", ValueClass::Text, false, false, 1},
                                        GridColumn{"v", "TEXT", ValueClass::Text, true, false, std::nullopt}};
  const TableRef r{"main", "r"};
  auto engine = open_engine(true);  // a re-read is a read: a read-only file serves it
  ASSERT_TRUE(engine);
  // The key is passed as its plain text with one quote; the doubled quote above is SQL spelling
  // only. Spliced in unescaped, it would end the SQL string early.
  auto quoted = run(engine->reread_row(r, columns, {"it's"}, "v"));
  ASSERT_TRUE(quoted) << debug_string(quoted.error());
  EXPECT_EQ(*quoted, std::optional<std::string>("quoted"));
  // A NULL cell is a successful answer holding an empty optional. It must stay distinct from a
  // missing row, which is an error.
  auto null_cell = run(engine->reread_row(r, columns, {"n"}, "v"));
  ASSERT_TRUE(null_cell);
  EXPECT_EQ(*null_cell, std::nullopt);
  // The row "n" is known to exist from the read before, so this refusal can only concern the
  // column "w".
  auto unknown = run(engine->reread_row(r, columns, {"n"}, "w"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "That column does not exist");

  // The row goes while the engine stays open, so the next call has to look at the file again and
  // cannot repeat its earlier "quoted".
  exec("DELETE FROM r WHERE k = 'it''s'");
  auto gone = run(engine->reread_row(r, columns, {"it's"}, "v"));
  run(engine->close_pool());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(gone.error().message, "That row is no longer there");
  EXPECT_EQ(gone.error().hint, std::optional<std::string>("Reload the table."));
}

}  // namespace
}  // namespace vesk::core
