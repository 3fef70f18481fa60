/*
 * Checks when unnamed_effect returns a label for an effect the app cannot name, and when it
 * returns nothing. Two tables keep the sides apart: rows of the first must give nullopt, rows of
 * the second an exact label. Both go through judge, which sets the lexer flag by dialect. The last
 * test calls assess_script instead and follows the labels into the unnamed_effects list and
 * has_concerns of a whole script.
 */
#include "core/sql/named_effects.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"
#include "core/sql/script_assessment.h"

namespace vesk::core {
namespace {

using test::dialects_of;

// Works the escape flag out from the dialect, true for MySQL and false for the other two, so that
// a row listed for several dialects is read by the string rules of each.
std::optional<std::string> judge(std::string_view sql, SqlDialect dialect) {
  return unnamed_effect(sql, dialect, test::default_backslash_escapes(dialect), false);
}

// Statements whose every effect the app can name: they may run unasked.
TEST(UnnamedEffect, PlainRowChangesNewTablesAndIndexesAreNamed) {
  // A word is judged by where it stands: replace() as a function inside an UPDATE passes, although
  // a REPLACE statement is reported in the next test, and so does ON DELETE CASCADE within a
  // foreign key. ON CONFLICT DO NOTHING passes because it leaves existing rows as they are.
  const struct {
    const char* dialects;
    const char* sql;
  } cases[] = {
      {"PMS", "select 1"},
      {"P", "select random(), pg_total_relation_size('t')"},
      {"PMS", "insert into t (a) values (1)"},
      {"PMS", "insert into t select id, 0 from u"},
      {"P", "insert into t values (1) on conflict do nothing"},
      {"P", "insert into t values (1) on conflict (id) do nothing returning *"},
      {"S", "insert or ignore into t values (1)"},
      {"M", "insert ignore into t values (1)"},
      {"PMS", "update t set a = 1 where id = 3"},
      {"M", "update t set a = replace(a, 'x', 'y') where id = 3"},
      {"PMS", "delete from t where id = 3"},
      {"P", "with s as (select id from u) insert into t select id from s"},
      {"P", "merge into t using s on t.id = s.id when not matched then insert values (s.id)"},
      {"PMS", "create table n (id int primary key, a text default 'x')"},
      {"PM", "create table n (id int references t (id) on delete cascade on update cascade)"},
      {"P", "create temp table n as select * from t"},
      {"M", "create table n (id int) engine=InnoDB"},
      {"M", "create table n like t"},
      {"P", "create table n (a int) partition by range (a)"},
      {"PMS", "create index i on t (a)"},
      {"PMS", "create unique index i on t (a)"},
      {"P", "create index concurrently if not exists i on t using gin (a)"},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      EXPECT_EQ(judge(c.sql, dialect), std::nullopt) << test::dialect_letter(dialect) << ": " << c.sql;
    }
  }
}

// Everything else asks, with what could not be named.
TEST(UnnamedEffect, EveryOtherStatementIsNamedAsUnknown) {
  // A label is often just the leading words, as in ALTER TABLE. When a later clause is the reason,
  // it follows an ellipsis: engine=CONNECT gives the ENGINE label, while engine=InnoDB passes in
  // the table above. A function is reported by its name with parentheses, whether it is called in
  // a select list, in VALUES or in WHERE. A DELETE inside a WITH is reported as WITH, not by its
  // own name.
  const struct {
    const char* dialects;
    const char* sql;
    // Compared exactly, so SQL words must be in upper case here even when the statement has them
    // in lower case.
    const char* label;
  } cases[] = {
      {"P", "ALTER TABLE rw_a ALTER COLUMN a TYPE int USING 0", "ALTER TABLE"},
      {"P", "alter sequence s restart with 1", "ALTER SEQUENCE"},
      {"P", "insert into rw_up select id, 0 from rw_up on conflict (id) do update set a = excluded.a",
       "INSERT \u2026 ON CONFLICT DO UPDATE"},
      {"S", "insert into t values (1) on conflict(id) do update set a = 2", "INSERT \u2026 ON CONFLICT DO UPDATE"},
      {"M", "insert into t values (1) on duplicate key update a = 2", "INSERT \u2026 ON DUPLICATE KEY UPDATE"},
      {"P", "SELECT lo_unlink(oid) FROM pg_largeobject_metadata", "lo_unlink()"},
      {"P", "select pg_stat_reset()", "pg_stat_reset()"},
      {"PM", "select setval('s', 1)", "setval()"},
      {"P", "insert into t values (setval('s', 1))", "setval()"},
      {"P", "update t set a = 1 where lo_unlink(a) = 1", "lo_unlink()"},
      {"P", "create policy p on t using (true)", "CREATE POLICY"},
      {"M", "CREATE OR REPLACE TABLE t (a int)", "CREATE OR"},
      {"M", "create or replace index i on t (a)", "CREATE OR"},
      {"M", "alter table t truncate partition p0", "ALTER TABLE"},
      {"M", "REPLACE INTO t SELECT id, 0 FROM t", "REPLACE"},
      {"M", "create table n (a int) engine=CONNECT table_type=MYSQL", "CREATE TABLE \u2026 ENGINE"},
      {"M", "create table n (a int) data directory = '/tmp'", "CREATE TABLE \u2026 DIRECTORY"},
      {"M", "set statement foreign_key_checks=0 for insert into t values (1)", "SET STATEMENT"},
      {"S", "INSERT OR REPLACE INTO t SELECT id, 99 FROM t", "INSERT OR REPLACE"},
      {"S", "update or replace t set id = 1 where id = 2", "UPDATE OR REPLACE"},
      {"S", "create table n (id integer primary key on conflict replace)", "CREATE TABLE \u2026 ON CONFLICT REPLACE"},
      {"S", "PRAGMA journal_mode = WAL", "PRAGMA JOURNAL_MODE"},
      {"S", "pragma user_version = 42", "PRAGMA USER_VERSION"},
      {"PM", "set search_path = x", "SET SEARCH_PATH"},
      {"P", "create table c partition of p for values from (1) to (2)", "CREATE TABLE \u2026 PARTITION OF"},
      {"P", "create table c (a int) inherits (p)", "CREATE TABLE \u2026 INHERITS"},
      {"P", "create table c (a int) tablespace x", "CREATE TABLE \u2026 TABLESPACE"},
      {"P", "create table c as execute q", "CREATE TABLE \u2026 EXECUTE"},
      {"P", "with d as (delete from t where id = 1 returning *) insert into u select * from d", "WITH"},
      {"P", "select * into n from t", "SELECT \u2026 INTO"},
      {"PMS", "drop table t", "DROP TABLE"},
      {"PMS", "create view v as select 1", "CREATE VIEW"},
      {"P", "create trigger g after insert on t execute function f()", "CREATE TRIGGER"},
      {"P", "explain analyze delete from t where id = 1", "EXPLAIN"},
      {"PM", "analyze t", "ANALYZE"},
      {"S", "create virtual table v using fts5(a)", "CREATE VIRTUAL"},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      // Wrapping the label gives both sides the same type, so a nullopt result shows up as a
      // mismatch and is not dereferenced.
      EXPECT_EQ(judge(c.sql, dialect), std::optional<std::string>(c.label))
          << test::dialect_letter(dialect) << ": " << c.sql;
    }
  }
}

TEST(UnnamedEffect, AssessmentCarriesItAsAConcern) {
  const ScriptAssessment plain = assess_script("update t set a = 1 where id = 3", SqlDialect::Postgres, false, false);
  EXPECT_TRUE(plain.unnamed_effects.empty());
  EXPECT_FALSE(plain.has_concerns());

  const ScriptAssessment altered =
      assess_script("update t set a = 1 where id = 3; alter table t add b int", SqlDialect::Postgres, false, false);
  // Only the second statement adds an entry: the list holds labels, not one slot for each
  // statement. That one entry is enough to turn has_concerns true.
  EXPECT_EQ(altered.unnamed_effects, (std::vector<std::string>{"ALTER TABLE"}));
  EXPECT_TRUE(altered.has_concerns());

  // A removal names its own concern; a missing WHERE does not hide an upsert.
  const ScriptAssessment dropped = assess_script("drop table t", SqlDialect::Postgres, false, false);
  // For the same text unnamed_effect answers DROP TABLE, as the table above expects, so
  // assess_script has to keep that label out of the list.
  EXPECT_TRUE(dropped.unnamed_effects.empty());
  const ScriptAssessment unfiltered = assess_script("update or replace t set a = 1", SqlDialect::Sqlite, false, false);
  EXPECT_EQ(unfiltered.unnamed_effects, (std::vector<std::string>{"UPDATE OR REPLACE"}));

  // A versioned comment counts in each reading an unknown server could make.
  const ScriptAssessment versioned =
      assess_script("insert into t values (1) /*!50000 on duplicate key update a = 2 */", SqlDialect::MySql, true,
                    false);
  // Equality also rules out duplicates: however many readings are tried, the label appears once.
  // The plain INSERT adds nothing, so the entry comes from the text inside the comment.
  EXPECT_EQ(versioned.unnamed_effects, (std::vector<std::string>{"INSERT \u2026 ON DUPLICATE KEY UPDATE"}));
}

}  // namespace
}  // namespace vesk::core
