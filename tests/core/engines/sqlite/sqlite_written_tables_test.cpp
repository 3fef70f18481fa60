// What SQLite runs for a write besides its own words, read from the
// definitions of the tables it names: a constraint made to replace rows on
// a conflict, and a trigger whose body changes rows.

#include "core/engines/sqlite/sqlite_written_tables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/schema/sqlite_scratch.h"

namespace vesk::core {
namespace {

using vesk::test::run;

TEST(SqliteWrittenTables, TablesThatReplaceAndTriggersThatWriteAreTold) {
  struct Case {
    const char* definition;
    bool replaces;
  };
  const Case tables[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY ON CONFLICT REPLACE, a int)", true},
      {"CREATE TABLE t (id int, a int, UNIQUE (a) on conflict replace)", true},
      {"CREATE TABLE \"t\" (id int NOT NULL ON CONFLICT REPLACE DEFAULT 0)", true},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY ON CONFLICT ABORT, a int)", false},
      {"CREATE TABLE t (id int, note text DEFAULT 'ON CONFLICT REPLACE')", false},
      {"CREATE TABLE t (id int) -- ON CONFLICT REPLACE", false},
  };
  for (const Case& c : tables) EXPECT_EQ(table_replaces_on_conflict(c.definition), c.replaces) << c.definition;

  const Case triggers[] = {
      {"CREATE TRIGGER g AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.id); END", true},
      {"CREATE TRIGGER g BEFORE DELETE ON t BEGIN DELETE FROM child WHERE pid = old.id; END", true},
      {"CREATE TRIGGER g AFTER UPDATE OF a ON t BEGIN UPDATE t SET b = 1 WHERE id = new.id; END", true},
      {"CREATE TRIGGER g BEFORE UPDATE OF a ON t BEGIN SELECT RAISE(ABORT, 'no') WHERE new.a < 0; END", false},
      {"CREATE TRIGGER g BEFORE INSERT ON t BEGIN SELECT replace(new.note, 'a', 'b'); END", false},
  };
  for (const Case& c : triggers) EXPECT_EQ(trigger_changes_rows(c.definition), c.replaces) << c.definition;
}

// A foreign key whose action writes changes the referencing table's rows,
// and so runs that table's triggers, as far as the keys lead.
TEST(SqliteWrittenTables, AWriteReachesTheTriggersOfTheTablesItsForeignKeysWrite) {
  test::SqliteScratch db;
  db.exec("CREATE TABLE log (n int)");
  db.exec("CREATE TABLE p (id INTEGER PRIMARY KEY)");
  db.exec("CREATE TABLE c (id INTEGER PRIMARY KEY, pid int REFERENCES p (id) ON DELETE CASCADE)");
  db.exec("CREATE TABLE \"Grand\" (cid int REFERENCES c (id) ON UPDATE CASCADE ON DELETE SET NULL)");
  db.exec("CREATE TRIGGER grand_changed AFTER UPDATE ON \"Grand\" BEGIN INSERT INTO log VALUES (1); END");
  db.exec("CREATE TABLE q (id INTEGER PRIMARY KEY)");
  db.exec("CREATE TABLE kept (qid int REFERENCES q (id) ON DELETE RESTRICT)");
  db.exec("CREATE TRIGGER kept_changed AFTER DELETE ON kept BEGIN INSERT INTO log VALUES (2); END");

  struct Case {
    const char* statement;
    std::optional<std::string> concern;
  };
  const Case cases[] = {
      {"DELETE FROM p WHERE id = 1",
       "The statement reaches the trigger grand_changed, which changes rows of its own."},
      {"UPDATE c SET id = 2 WHERE id = 1",
       "The statement reaches the trigger grand_changed, which changes rows of its own."},
      // A key that only refuses changes no row of the referencing table.
      {"DELETE FROM q WHERE id = 1", std::nullopt},
      // A plain INSERT fires no key action; one that may replace a row does.
      {"INSERT INTO p VALUES (3)", std::nullopt},
      {"INSERT OR REPLACE INTO p VALUES (1)",
       "The statement reaches the trigger grand_changed, which changes rows of its own."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(sqlite_write_concern(db.connection(), c.statement)), c.concern) << c.statement;
  }
}

}  // namespace
}  // namespace vesk::core
