// What SQLite runs for a write besides its own words, read from the
// definitions of the tables it names: a constraint made to replace rows on
// a conflict, and a trigger whose body changes rows.

#include "core/engines/sqlite/sqlite_written_tables.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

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

}  // namespace
}  // namespace vesk::core
