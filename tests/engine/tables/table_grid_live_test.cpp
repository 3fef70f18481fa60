// Table grids through the real core bridge on the test servers: opening a
// table, a filtered page with its shared count, a count, distinct values
// and one cell read by key, on PostgreSQL (an enum type, a two-column key),
// MariaDB (an ENUM column) and an SQLite file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "engine/support/live_engine_fixture.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_query_worker.h"
#include "engine/tables/table_reads.h"
#include "support/driver_test_support.h"
#include "support/sqlite_file.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

// The id is the fixed "c" that exercise() connects to. The password is not part of the connection
// and goes to save() separately.
SavedConnection server_connection(const support::ServerSettings& server, core::EngineKind kind) {
  SavedConnection c;
  c.id = c.name = "c";
  c.engine = kind;
  c.host = server.host;
  c.port = server.port;
  c.username = server.user;
  c.database = server.database;
  return c;
}

// The process id keeps test processes running at the same time on one server apart. Within a
// process the name repeats, so the tests drop leftovers before creating anything.
std::string unique_name() { return "vesk_grid_" + std::to_string(::getpid()); }

// What each server's table looks like: three rows whose notes are "n1",
// "n2" and "m3", keyed by `key` for the row noted "n1".
struct GridTable {
  std::string schema;
  std::string name;
  RowKey first_key;
  bool has_enum = false;
};

class TableGridLiveTest : public support::LiveEngineFixture {
 protected:
  // Runs the same checks on each database, from connecting to reading a single cell. A failed
  // ASSERT leaves only this function, so the caller still goes on to drop its table.
  void exercise(const GridTable& table) {
    const ConnectionState state = connect("c");
    ASSERT_TRUE(state.if_open());
    const std::uint64_t handle = state.if_open()->handle;

    auto view = within(load_table_structure(engine_, handle, table.schema, table.name));
    // Replies have two layers: the outer one is empty when no reply came, the inner one holds the
    // value or the error. The outer has to be tested first, in the message as well.
    ASSERT_TRUE(view && *view) << (view ? core::debug_string(view->error()) : "");
    EXPECT_EQ((*view)->row_count, 3u);
    // Compares two booleans, so it checks both directions: enum values are present exactly when
    // the table has an enum column.
    EXPECT_EQ((*view)->enum_values.empty(), !table.has_enum);

    GridQuery query;
    query.sort = core::TableSort{"note", true};
    // Matches "n1" and "n2" but not "m3", which is why the filtered count below is 2 while the
    // table's own count stays 3.
    query.filters.push_back({"note", "n", core::FilterOp::Contains});
    auto page = within(query_table_rows(engine_, handle, table.schema, table.name, 1, 1, query, 0, 10));
    ASSERT_TRUE(page && *page) << (page ? core::debug_string(page->error()) : "");
    ASSERT_EQ((*page)->page.rows.size(), 2u);
    EXPECT_EQ((*page)->filtered_count, 2u);
    EXPECT_EQ((*page)->row_count, 3u);
    EXPECT_EQ((*page)->keys.back(), table.first_key);  // "n1" sorts last, descending

    // Counts with the page's filters but without loading a page, and must arrive at the same
    // number.
    auto counted = within(count_table_rows(engine_, handle, table.schema, table.name, query.filters, {}));
    ASSERT_TRUE(counted && *counted);
    EXPECT_EQ(**counted, 2u);

    auto distinct = within(load_distinct_values(engine_, handle, table.schema, table.name, "note", 10'000));
    ASSERT_TRUE(distinct && *distinct);
    std::vector<std::string> notes = **distinct;
    // Sorted here so that the check doesn't depend on the order in which a server returns distinct
    // values.
    std::ranges::sort(notes);
    EXPECT_EQ(notes, (std::vector<std::string>{"m3", "n1", "n2"}));

    auto cell = within(read_cell_value(engine_, handle, table.schema, table.name, "note", table.first_key));
    ASSERT_TRUE(cell && *cell) << (cell ? core::debug_string(cell->error()) : "");
    EXPECT_EQ(**cell, "n1");
    // One part more than the key has, whether that is one column or two. The call must answer with
    // an error instead of reading by the parts that fit.
    RowKey longer = table.first_key;
    longer.push_back("extra");
    auto refused = within(read_cell_value(engine_, handle, table.schema, table.name, "note", longer));
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().message, "The row key does not match the table's key");
  }
};

TEST_F(TableGridLiveTest, PostgresWithAnEnumTypeAndATwoColumnKey) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::string name = unique_name();
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin);
  // The ASSERT returns from the lambda, not from the test, so a failed statement is reported and
  // the next ones still run.
  auto sql = [&](const std::string& text) { ASSERT_TRUE(support::run(admin->execute(text))) << text; };
  // The table goes before the type, because PostgreSQL refuses to drop a type that a column still
  // uses.
  sql("DROP TABLE IF EXISTS " + name + "; DROP TYPE IF EXISTS " + name + "_mood");
  sql("CREATE TYPE " + name + "_mood AS ENUM ('sad', 'happy')");
  sql("CREATE TABLE " + name + " (a int, b text, mood " + name + "_mood, note text, PRIMARY KEY (a, b))");
  // Two rows share a = 1, so the cell read finds "n1" only if both key columns are used.
  sql("INSERT INTO " + name + " VALUES (1, 'x', 'sad', 'n1'), (1, 'y', 'happy', 'n2'), (2, 'x', 'happy', 'm3')");
  save(server_connection(pg, core::EngineKind::Postgres), pg.password);
  exercise({"public", name, {"1", "x"}, true});
  sql("DROP TABLE " + name + "; DROP TYPE " + name + "_mood");
}

TEST_F(TableGridLiveTest, MariaDbWithAnEnumColumn) {
  VESK_REQUIRE_MYSQL(my);
  const std::string name = unique_name();
  auto admin = support::run(core::MySqlConnection::connect(support::mysql_options(my)));
  ASSERT_TRUE(admin);
  auto sql = [&](const std::string& text) { ASSERT_TRUE(support::run(admin->execute(text))) << text; };
  sql("DROP TABLE IF EXISTS " + name);
  // The enum belongs to the column here, so there is no separate type to create or drop.
  sql("CREATE TABLE " + name + " (id int PRIMARY KEY, mood ENUM('sad', 'happy'), note text)");
  sql("INSERT INTO " + name + " VALUES (1, 'sad', 'n1'), (2, 'happy', 'n2'), (3, 'happy', 'm3')");
  save(server_connection(my, core::EngineKind::MySql), my.password);
  // The database name stands in the schema's place, as MariaDB has no schemas below a database.
  exercise({my.database, name, {"1"}, true});
  sql("DROP TABLE " + name);
}

TEST_F(TableGridLiveTest, AnSqliteFile) {
  // Declared first and kept until the end of the test, since the database file lives in this
  // folder while exercise() reads it.
  support::TempDir folder;
  const auto file = folder.path() / "grid.sqlite";
  support::make_sqlite_file(file.string(),
                            "CREATE TABLE items (id INTEGER PRIMARY KEY, note TEXT);"
                            "INSERT INTO items VALUES (1, 'n1'), (2, 'n2'), (3, 'm3');");
  SavedConnection c;
  c.id = c.name = "c";
  c.engine = core::EngineKind::Sqlite;
  c.file = file.string();
  save(c, std::nullopt);
  // "main" is SQLite's name for the database file that was opened, and no column here has enum
  // values.
  exercise({"main", "items", {"1"}, false});
}

}  // namespace
}  // namespace vesk::engine
