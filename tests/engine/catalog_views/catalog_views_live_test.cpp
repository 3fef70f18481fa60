// Catalog views through the real core on PostgreSQL, MariaDB and an SQLite
// file: a table's structure and the object list of a small schema, a
// repeated read that reaches no worker while the catalog stands still, and
// a long definition cut on a character boundary yet looked up whole.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "engine/catalog_views/object_list.h"
#include "engine/catalog_views/table_structure_view.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/store/job_registry.h"
#include "engine/support/live_engine_fixture.h"
#include "support/driver_test_support.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

// Gives a name such as vesk_cvpg4321_77 from the tag, the process id and a random number below
// 100,000, so that runs sharing one server do not collide.
std::string unique_name(std::string_view what) {
  std::random_device random;
  return std::string("vesk_cv") + std::string(what) + std::to_string(::getpid()) + "_" + std::to_string(random() % 100000u);
}

class CatalogViewsLiveTest : public support::LiveEngineFixture {
 protected:
  std::uint64_t open(SavedConnection connection, std::optional<std::string> password) {
    // Whatever the caller set, id and name become "c", the id that connect() is given two lines
    // down. A test can therefore hold one connection from here at a time.
    connection.id = connection.name = "c";
    save(connection, std::move(password));
    const ConnectionState state = connect("c");
    EXPECT_TRUE(state.if_open());
    // 0 stands for a failed connect, as ASSERT cannot be used in a function with a result. Callers
    // check for it before using the handle.
    return state.if_open() ? state.if_open()->handle : 0;
  }

  // Copies all but the password, which goes to open() separately.
  static SavedConnection server(const support::ServerSettings& settings, core::EngineKind kind) {
    SavedConnection c;
    c.engine = kind;
    c.host = settings.host;
    c.port = settings.port;
    c.username = settings.user;
    c.database = settings.database;
    return c;
  }

  // How many "structure" jobs started since `events` subscribed: each is one
  // request to the worker.
  static int structure_reads(base::BroadcastReceiver<JobEvent>& events) {
    int reads = 0;
    // Empties the receiver, so a second call counts only the jobs started since the first.
    while (auto event = events.try_recv()) {
      if (!event->has_value()) continue;
      const auto* started = std::get_if<JobStarted>(&(*event)->body);
      if (started && started->kind.text() == "structure") ++reads;
    }
    return reads;
  }

  // Reads one table three times. The first read reaches the worker, the second must come from the
  // cache, and the third follows a version bump and must reach the worker again. The table needs
  // exactly an id key and a required name, which each test creates in its own dialect.
  void expect_orders_structure(std::uint64_t handle, const core::TableRef& orders) {
    auto events = engine().jobs->subscribe();
    auto structure = within(fetch_structure_from_worker(engine_, handle, orders));
    ASSERT_TRUE(structure && *structure) << core::debug_string((*structure).error());
    // Three steps: the result of the wait, the result of the read, and the shared structure it
    // points to.
    const core::TableStructure& read = ***structure;
    ASSERT_EQ(read.columns.size(), 2u);
    EXPECT_EQ(read.columns[0].name, "id");
    EXPECT_EQ(read.columns[0].pk_ordinal, std::optional<std::uint16_t>(1));
    EXPECT_EQ(read.columns[1].name, "name");
    EXPECT_FALSE(read.columns[1].nullable);
    auto again = within(fetch_structure_from_worker(engine_, handle, orders));
    ASSERT_TRUE(again && *again);
    // The same object, not merely an equal one, so nothing was read or built again.
    EXPECT_EQ(again->value().get(), structure->value().get());
    // One job for both calls so far. This also drains the events, so the 1 expected after the bump
    // counts the third read alone.
    EXPECT_EQ(structure_reads(events), 1);

    bump_catalog_version(engine(), handle);
    auto fresh = within(fetch_structure_from_worker(engine_, handle, orders));
    ASSERT_TRUE(fresh && *fresh);
    // Compared by value, since the structure was read anew from an unchanged table.
    EXPECT_EQ(***fresh, read);
    EXPECT_EQ(structure_reads(events), 1);
  }

  // Matches the whole reference, kind and owner included, while find_named() goes by schema and
  // name only. Both return null when nothing matches, and a pointer into the list that is valid
  // only while the list lives.
  const KeptObject* find_kept(const ObjectList& list, const core::ObjectRef& object) {
    auto it = std::find_if(list.kept.begin(), list.kept.end(), [&](const KeptObject& k) { return k.entry.object == object; });
    return it == list.kept.end() ? nullptr : &*it;
  }
  const KeptObject* find_named(const ObjectList& list, std::string_view schema, std::string_view name) {
    auto it = std::find_if(list.kept.begin(), list.kept.end(), [&](const KeptObject& k) {
      return k.entry.object.schema == schema && k.entry.object.name == name;
    });
    return it == list.kept.end() ? nullptr : &*it;
  }

  // Re-creates the object through `replace(padding)` with a padding that
  // makes its definition 70,000 bytes with a "€" across the kept limit,
  // learning where the padding lands from a first read with a marker.
  void expect_long_definition_cut_and_found(std::uint64_t handle, std::string_view schema, std::string_view name,
                                            const std::function<void(const std::string&)>& replace) {
    // The server may wrap or rewrite the statement, so the place of the padding in the stored
    // definition is measured with a marker instead of computed from the SQL.
    replace("MARK");
    bump_catalog_version(engine(), handle);
    auto first = within(refresh_object_list(engine_, handle));
    ASSERT_TRUE(first && *first) << core::debug_string((*first).error());
    const KeptObject* marked = find_named(***first, schema, name);
    ASSERT_NE(marked, nullptr);
    const std::size_t offset = marked->entry.definition.find("MARK");
    ASSERT_NE(offset, std::string::npos);
    // The 4 is the length of "MARK"; offset and suffix are the bytes the definition has before and
    // after the padding.
    const std::size_t suffix = marked->entry.definition.size() - offset - 4;
    // Places the first byte of the "€" at index limit - 1, so that it crosses the limit. This
    // needs the marker to start before the limit, or the unsigned subtraction would wrap.
    const std::size_t before_euro = kept_definition_limit - 1 - offset;
    // With offset 20, suffix 2 and a limit L, this gives L - 21 times x, the 3 bytes of the "€"
    // and 69,996 - L times y. Together with the 22 bytes around them that makes 70,000.
    const std::string padding =
        std::string(before_euro, 'x') + "\xE2\x82\xAC" + std::string(70000 - offset - suffix - before_euro - 3, 'y');
    replace(padding);
    // The object was changed outside the engine's own connection, so the engine is told by hand.
    // Without the bump the next call would return the cached list with the marker.
    bump_catalog_version(engine(), handle);

    auto list = within(refresh_object_list(engine_, handle));
    ASSERT_TRUE(list && *list);
    const KeptObject* kept = find_named(***list, schema, name);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->cut);
    // One byte short of the limit, because the cut backs off to the start of the "€".
    EXPECT_EQ(kept->entry.definition.size(), kept_definition_limit - 1);
    std::uint64_t bytes = 0;
    // The object is a routine on PostgreSQL and a view on SQLite, so both groups are searched. If
    // neither holds it, bytes stays 0 and the check fails.
    for (const auto* group : {&(**list)->views, &(**list)->routines}) {
      for (const ObjectListEntry& entry : *group) {
        if (entry.object == kept->entry.object) bytes = entry.definition_bytes;
      }
    }
    EXPECT_EQ(bytes, 70000u);
    auto whole = within(lookup_object_definition(engine_, handle, kept->entry.object));
    ASSERT_TRUE(whole && *whole) << core::debug_string((*whole).error());
    EXPECT_EQ((*whole)->definition.size(), 70000u);
    // Finding the whole padding shows that the text came from a new read, as the kept entry ends
    // before the "€".
    EXPECT_NE((*whole)->definition.find(padding), std::string::npos);
    // Nothing changed the catalog during the lookup, so the definition must carry the current
    // version.
    EXPECT_EQ((*whole)->catalog_version, catalog_version(engine(), handle));
  }
};

TEST_F(CatalogViewsLiveTest, PostgresStructureObjectListAndALongDefinition) {
  VESK_REQUIRE_POSTGRES(pg);
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin);
  const std::string schema = unique_name("pg");
  // A failing ASSERT in here returns from the lambda only. The test is marked as failed but goes
  // on with its next statement.
  const auto exec = [&admin](const std::string& sql) {
    auto done = support::run(admin->execute(sql));
    ASSERT_TRUE(done) << sql;
  };
  exec("CREATE SCHEMA " + schema);
  // Drops the schema even when an ASSERT leaves the test early. It is declared after admin and
  // schema, which its action holds by reference, so it is destroyed before them.
  struct Drop {
    std::function<void()> action;
    ~Drop() { action(); }
  } drop{[&] { (void)support::run(admin->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE")); }};
  exec("CREATE TABLE " + schema + ".orders (id integer PRIMARY KEY, name text NOT NULL)");
  exec("CREATE VIEW " + schema + ".named AS SELECT name FROM " + schema + ".orders");
  exec("CREATE SEQUENCE " + schema + ".numbers");

  const std::uint64_t handle = open(server(pg, core::EngineKind::Postgres), pg.password);
  ASSERT_NE(handle, 0u);
  // Also bumps the version once, so the list below is first read after that.
  expect_orders_structure(handle, core::TableRef{schema, "orders"});

  auto list = within(refresh_object_list(engine_, handle));
  ASSERT_TRUE(list && *list) << core::debug_string((*list).error());
  EXPECT_NE(find_kept(***list, core::ObjectRef{core::ObjectKind::View, schema, "named", "", std::nullopt}), nullptr);
  EXPECT_NE(find_named(***list, schema, "numbers"), nullptr);
  EXPECT_NE(std::find((**list)->capabilities.begin(), (**list)->capabilities.end(), core::ObjectKind::Function),
            (**list)->capabilities.end());
  auto cached = within(refresh_object_list(engine_, handle));
  // No bump lies between the two calls, so the same list object must come back.
  EXPECT_EQ(cached->value().get(), list->value().get());

  // The padding sits in an SQL comment inside the function body. The function stays valid at any
  // length, and PostgreSQL keeps the body text as written, so the padding shows up in the
  // definition.
  expect_long_definition_cut_and_found(handle, schema, "longest", [&](const std::string& padding) {
    exec("CREATE OR REPLACE FUNCTION " + schema + ".longest() RETURNS integer LANGUAGE sql AS $body$SELECT 1 /*" +
         padding + "*/$body$");
  });
}

TEST_F(CatalogViewsLiveTest, MariaDbStructureAndObjectList) {
  VESK_REQUIRE_MYSQL(my);
  auto admin = support::run(core::MySqlConnection::connect(support::mysql_options(my)));
  ASSERT_TRUE(admin);
  const std::string database = unique_name("my");
  const auto exec = [&admin](const std::string& sql) {
    auto done = support::run(admin->execute(sql));
    ASSERT_TRUE(done) << sql;
  };
  exec("CREATE DATABASE " + database);
  // Removes the database on every way out of the test, and with it the table, view and function
  // made below.
  struct Drop {
    std::function<void()> action;
    ~Drop() { action(); }
  } drop{[&] { (void)support::run(admin->execute("DROP DATABASE IF EXISTS " + database)); }};
  exec("CREATE TABLE " + database + ".orders (id int PRIMARY KEY, name varchar(20) NOT NULL)");
  exec("CREATE VIEW " + database + ".named AS SELECT name FROM " + database + ".orders");
  exec("CREATE FUNCTION " + database + ".twice(x int) RETURNS int DETERMINISTIC RETURN x * 2");

  SavedConnection c = server(my, core::EngineKind::MySql);
  // Replaces the configured database by the one just created. In MariaDB a database takes the
  // place of a schema, so the same name serves as the schema in the lookups below.
  c.database = database;
  const std::uint64_t handle = open(c, my.password);
  ASSERT_NE(handle, 0u);
  expect_orders_structure(handle, core::TableRef{database, "orders"});

  auto list = within(refresh_object_list(engine_, handle));
  ASSERT_TRUE(list && *list) << core::debug_string((*list).error());
  EXPECT_NE(find_named(***list, database, "named"), nullptr);
  const KeptObject* twice = find_named(***list, database, "twice");
  ASSERT_NE(twice, nullptr);
  // Looked up with the reference taken from the list, so the test need not know how the engine
  // fills its kind and other fields.
  auto definition = within(lookup_object_definition(engine_, handle, twice->entry.object));
  ASSERT_TRUE(definition && *definition);
  EXPECT_NE((*definition)->definition.find("x * 2"), std::string::npos);
}

TEST_F(CatalogViewsLiveTest, SqliteStructureAndALongViewDefinition) {
  support::TempDir folder;
  const auto file = folder.path() / "shop.sqlite";
  // Written before the engine opens the file, so the table is there from the first read.
  support::make_sqlite_file(file.string(), "CREATE TABLE orders (id INTEGER PRIMARY KEY, name TEXT NOT NULL);");
  SavedConnection c;
  c.engine = core::EngineKind::Sqlite;
  c.file = file.string();
  const std::uint64_t handle = open(c, std::nullopt);
  ASSERT_NE(handle, 0u);
  // SQLite calls the schema of the opened file "main".
  expect_orders_structure(handle, core::TableRef{"main", "orders"});

  expect_long_definition_cut_and_found(handle, "main", "longest", [&](const std::string& padding) {
    // SQLite has no CREATE OR REPLACE VIEW, so the view is dropped first. IF EXISTS covers the
    // marker round, when there is none yet.
    support::make_sqlite_file(file.string(), "DROP VIEW IF EXISTS longest");
    support::make_sqlite_file(file.string(), "CREATE VIEW longest AS SELECT 1 /*" + padding + "*/");
  });
}

}  // namespace
}  // namespace vesk::engine
