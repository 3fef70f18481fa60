/*
 * Checks which table names are read out of the text of a statement that changes data. A helper
 * flattens the optional list into one string, so each case pairs SQL with the text it should give.
 * The main table runs in the MySQL dialect, and three more checks cover Postgres syntax.
 */
#include "core/sql/write_targets.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

// "schema.name" or "name" joined with ", "; "none" when no list could be read.
std::string targets(std::string_view text, SqlDialect dialect = SqlDialect::MySql) {
  const auto tables = write_target_tables(text, dialect);
  // An absent list and an empty one must stay apart: a SELECT writes nothing and gives "", while a
  // write whose target can't be read gives "none".
  if (!tables) return "none";
  std::string out;
  for (const ObjectName& table : *tables) {
    if (!out.empty()) out += ", ";
    if (table.schema) out += *table.schema + ".";
    out += table.name;
  }
  return out;
}

TEST(WriteTargetTables, NamesEveryTableADataChangeMayWrite) {
  // Aliases resolve to the table behind them, so deleting from a1, a2 gives t1, t2. Joined tables
  // count even when SET doesn't assign them, as with t3, but derived tables are left out. Repeats
  // are kept: DELETE with USING lists its two targets and then the three joined tables.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM t", ""},
      {"CREATE TABLE t (a int)", ""},
      {"INSERT INTO t (a) VALUES (1)", "t"},
      {"insert low_priority ignore `s`.`t` set a = 1", "s.t"},
      {"REPLACE INTO t SELECT * FROM src", "t"},
      {"INSERT INTO t SELECT * FROM src ON DUPLICATE KEY UPDATE a = 1", "t"},
      {"UPDATE t SET a = 1 WHERE b = 2", "t"},
      {"UPDATE LOW_PRIORITY t1 JOIN s.t2 ON t1.id = t2.id SET t1.a = t2.a", "t1, s.t2"},
      {"UPDATE t1 AS x, t2 y LEFT JOIN t3 USING (id) SET x.a = 1", "t1, t2, t3"},
      {"UPDATE t1 JOIN (SELECT id FROM t9) d ON d.id = t1.id SET t1.a = 1", "t1"},
      {"DELETE FROM t WHERE a = 1", "t"},
      {"DELETE QUICK FROM t PARTITION (p1) ORDER BY a LIMIT 5", "t"},
      {"DELETE a1, a2 FROM t1 AS a1 INNER JOIN t2 AS a2 WHERE a1.id = a2.id", "t1, t2"},
      {"DELETE FROM t1, t2 USING t1 INNER JOIN t2 INNER JOIN t3 WHERE t1.id = t2.id", "t1, t2, t1, t2, t3"},
      {"WITH d AS (SELECT id FROM s) DELETE FROM t WHERE id IN (SELECT id FROM d)", "t"},
      {"(DELETE FROM t)", "t"},
      {"DELETE FROM (SELECT 1) x", "none"},
      {"INSERT INTO", "none"},
      {"UPDATE SET a = 1", "none"},
      {"DELETE a FROM", "none"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(targets(text), expected) << text;
  // A table after USING is listed along with the target here, while the FROM table of an UPDATE
  // and the source of a MERGE are not.
  EXPECT_EQ(targets("DELETE FROM t USING u WHERE t.id = u.id", SqlDialect::Postgres), "t, u");
  EXPECT_EQ(targets("UPDATE ONLY \"s\".\"t\" SET a = 1 FROM u", SqlDialect::Postgres), "s.t");
  EXPECT_EQ(targets("MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", SqlDialect::Postgres), "t");
}

}  // namespace
}  // namespace vesk::core
