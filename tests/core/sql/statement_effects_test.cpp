/*
 * Checks what the effect search finds in statements: destructive commands, writes without a
 * bounding WHERE, and code whose actions the text doesn't show. Small builders make the expected
 * effects, and effects_of wraps plain texts as statements, so these tests don't depend on the
 * splitter. The later tests cover two neighbours with rules of their own: dropped_table_names,
 * which collects full name lists across statements, and from_tables_and_where, which reads the top
 * level of one text.
 */
#include "core/sql/statement_effects.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

using test::dialects_of;
using Effects = std::vector<StatementEffect>;

// The target is always present here, even when empty: a bare "drop" is expected as an empty name,
// which is not equal to the missing target that opaque gives.
StatementEffect destructive(std::string label, std::string target) {
  return {StatementEffectKind::Destructive, std::move(label), std::move(target)};
}
StatementEffect unfiltered(std::string verb, std::string table) {
  return {StatementEffectKind::UnfilteredWrite, std::move(verb), std::move(table)};
}
// Opaque code has no table to name, so the target is nullopt rather than an empty string.
StatementEffect opaque(std::string word) { return {StatementEffectKind::OpaqueCode, std::move(word), std::nullopt}; }

// Used for failure messages. It keeps a missing target, printed as [none], apart from an empty
// one, printed as [], since the two compare unequal.
std::string describe(const Effects& effects) {
  std::string out;
  for (const StatementEffect& e : effects) {
    out += std::to_string(static_cast<int>(e.kind)) + " " + e.label + " [" + e.target.value_or("none") + "] ";
  }
  return out;
}

// Each text becomes one statement as it stands, even with a semicolon in the middle. That is why
// "do $$ ... $$; delete from t" is expected to give the DO finding alone: the part after the
// semicolon isn't judged as a second statement.
Effects effects_of(std::vector<std::string> texts, SqlDialect dialect) {
  std::vector<ScriptStatement> statements;
  // The texts were passed by value, so they can be moved out. The two numbers are the same for
  // every statement, so the order of findings can rest only on the position in the list.
  for (std::string& text : texts) statements.push_back({std::move(text), 1, 1});
  return assess_statement_effects(statements, dialect, test::default_backslash_escapes(dialect), false);
}

// A WHERE bounds a DELETE or UPDATE only at its own level: in "update t set a = (select b from u
// where u.id = 1)" it belongs to the subquery, so the UPDATE is still reported. ALTER TABLE counts
// a DROP that begins an action, also after a comma, but not one within ALTER COLUMN or
// parentheses. A DO body that yields a finding is reported by that finding; otherwise, or when the
// body can't be read, the DO itself is opaque. A list such as "TRUNCATE t1, t2" names its first
// table only.
TEST(AssessStatementEffects, OneStatementEach) {
  const struct {
    const char* dialects;
    const char* text;
    Effects expected;
  } cases[] = {
      {"PMS", "drop table if exists a.b cascade", {destructive("DROP TABLE", "a.b")}},
      {"PMS", "drop view v", {destructive("DROP VIEW", "v")}},
      {"PS", "DROP TABLE \"Order\", b", {destructive("DROP TABLE", "\"Order\"")}},
      {"M", "DROP TABLE `Order`, b", {destructive("DROP TABLE", "`Order`")}},
      {"P", "drop index concurrently if exists s.i", {destructive("DROP INDEX", "s.i")}},
      {"PMS", "drop", {destructive("DROP", "")}},
      {"PMS", "drop \"x\"", {destructive("DROP", "")}},
      {"PMS", "truncate table only t", {destructive("TRUNCATE", "t")}},
      {"PMS", "TRUNCATE t1, t2", {destructive("TRUNCATE", "t1")}},
      {"PMS", "truncate", {destructive("TRUNCATE", "")}},
      {"PMS", "alter table t drop column c", {destructive("ALTER TABLE \u2026 DROP", "t")}},
      {"PMS", "alter table t drop c", {destructive("ALTER TABLE \u2026 DROP", "t")}},
      {"P", "alter table if exists only s.t add d int, drop constraint k", {destructive("ALTER TABLE \u2026 DROP", "s.t")}},
      {"PMS", "alter table t drop", {destructive("ALTER TABLE \u2026 DROP", "t")}},
      {"PMS", "alter table t alter column c drop default", {}},
      {"PMS", "alter table t alter c drop not null", {}},
      {"P", "alter table t alter c drop identity if exists, alter d drop expression", {}},
      {"PMS", "alter table t add check (drop > 0)", {}},
      {"PMS", "alter index i rename to j", {}},
      {"PMS", "delete from t", {unfiltered("DELETE", "t")}},
      {"PMS", "delete from t where id = 1", {}},
      {"PMS", "update s.t set a = 1", {unfiltered("UPDATE", "s.t")}},
      {"PMS", "update t set a = (select b from u where u.id = 1)", {unfiltered("UPDATE", "t")}},
      {"PMS", "with x as (delete from t returning *) select * from x", {unfiltered("DELETE", "t")}},
      {"PMS", "explain analyze delete from t", {unfiltered("DELETE", "t")}},
      {"S", "update or replace t set a = 1", {unfiltered("UPDATE", "t")}},
      {"M", "delete low_priority quick ignore from t", {unfiltered("DELETE", "t")}},
      {"P", "delete from only t", {unfiltered("DELETE", "t")}},
      {"PMS", "delete from t -- where id = 1", {unfiltered("DELETE", "t")}},
      {"PMS", "delete from t where note = 'x'; -- done", {}},
      {"PMS", "insert into t select * from u", {}},
      {"PMS", "select 1", {}},
      {"PMS", "", {}},
      {"PMS", "-- nothing", {}},
      // The body of a PostgreSQL DO block is searched like a script.
      {"P", "do $$ begin perform 1; end $$", {opaque("DO")}},
      {"P", "do $$ begin delete from t; end $$", {unfiltered("DELETE", "t")}},
      {"P", "DO $body$ begin if x then update t set a = 1; end if; end $body$", {unfiltered("UPDATE", "t")}},
      {"P", "do 'begin update t set a = ''x''; end'", {unfiltered("UPDATE", "t")}},
      {"P", "do language plpgsql $$ begin delete from t where a = 1; end $$", {opaque("DO")}},
      {"P", "do $$ begin perform 1; end $$; delete from t", {opaque("DO")}},
      {"P", "do $$", {opaque("DO")}},
      {"P", "do E'begin delete from t; end'", {opaque("DO")}},
      {"M", "do sleep(1)", {opaque("DO")}},
      // MERGE's ON condition cannot be bounded from the text.
      {"P", "merge into t using (select 1) s on true when matched then delete", {unfiltered("MERGE", "t")}},
      {"P", "MERGE INTO s.t AS x USING u ON x.id = u.id WHEN MATCHED AND u.a > 1 THEN UPDATE SET a = u.a",
       {unfiltered("MERGE", "s.t")}},
      {"P", "merge into t using u on t.id = u.id when not matched then insert values (u.id)", {}},
      {"P", "do $$ begin merge into t using u on true when matched then delete; end $$", {unfiltered("MERGE", "t")}},
      // MariaDB runs the statement after FOR.
      {"M", "SET STATEMENT max_statement_time = 100 FOR DELETE FROM w", {unfiltered("DELETE", "w")}},
      {"M", "set statement a = (select 1 for update), b = 2 for update t set a = 1", {unfiltered("UPDATE", "t")}},
      {"M", "SET STATEMENT max_statement_time = 1 FOR TRUNCATE w", {destructive("TRUNCATE", "w")}},
      {"M", "SET STATEMENT max_statement_time = 1 FOR DELETE FROM w WHERE id = 1", {}},
      {"PMS", "call p()", {opaque("CALL")}},
      {"PMS", "exec p", {opaque("EXEC")}},
      {"PMS", "Execute stmt", {opaque("EXECUTE")}},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      // Kept in a variable so that the message can show what was found, not just that it differed.
      const Effects effects = effects_of({c.text}, dialect);
      EXPECT_EQ(effects, c.expected) << test::dialect_letter(dialect) << ": " << c.text << " -> " << describe(effects);
    }
  }
}

// Findings follow the statements and are not grouped by kind: the DROP VIEW comes last although
// the TRUNCATE, of the same kind, comes first. "select 1" adds no entry, so five statements give
// four findings and an index in one list doesn't fit the other.
TEST(AssessStatementEffects, FindingsInStatementOrder) {
  const Effects effects = effects_of({"truncate a", "select 1", "delete from b", "call p()", "drop view v"},
                                     SqlDialect::Postgres);
  EXPECT_EQ(effects, (Effects{destructive("TRUNCATE", "a"), unfiltered("DELETE", "b"), opaque("CALL"),
                              destructive("DROP VIEW", "v")}))
      << describe(effects);
}

// Unlike the effects, this gives the whole list of names, joined with ", " and without repeats:
// "drop table a, b", "truncate a" and "truncate table c" give "a, b, c". Quotes and schema
// prefixes stay as written, while IF EXISTS and ONLY are left out. A list ends where a name isn't
// followed by a comma, so "truncate a b, c" yields just "a". With no name at all the result is
// nullopt, not an empty string, and a dropped view doesn't count.
TEST(DroppedTableNames, DropTableAndTruncateOnly) {
  const struct {
    const char* dialects;
    std::vector<std::string> statements;
    std::optional<std::string> expected;
  } cases[] = {
      {"PMS", {"drop table a, b", "truncate a", "truncate table c"}, "a, b, c"},
      {"PMS", {"drop view v"}, std::nullopt},
      {"PMS", {}, std::nullopt},
      {"PS", {"DROP TABLE IF EXISTS s.\"T\" , only x"}, "s.\"T\", x"},
      {"PMS", {"truncate table only t1, t2"}, "t1, t2"},
      {"PMS", {"truncate a b, c"}, "a"},
      {"PMS", {"select 1", "drop table"}, std::nullopt},
      {"PMS", {"select 'drop table x'", "-- truncate y"}, std::nullopt},
      {"M", {"drop table `a`, db.`b`"}, "`a`, db.`b`"},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      // One row has no statements, and front() on an empty vector is undefined, so the message
      // tests for that first.
      EXPECT_EQ(dropped_table_names(c.statements, dialect, test::default_backslash_escapes(dialect), false),
                c.expected)
          << test::dialect_letter(dialect) << ": " << (c.statements.empty() ? "" : c.statements.front());
    }
  }
}

// Text in parentheses is passed over for both answers, so a subquery adds neither its table nor
// its WHERE. Each top-level FROM gives the one name right after it: joined tables and those after
// a comma are not listed, but both arms of a UNION are. has_where speaks for the whole text, so a
// WHERE in the second arm alone sets it. An unmatched ")" ends the search: in "select * from t)
// from u where x" only t is found. A FROM followed by a number or by nothing adds no table.
TEST(FromTablesAndWhere, TopLevelOnly) {
  const struct {
    const char* dialects;
    const char* text;
    std::vector<std::string> tables;
    bool has_where;
  } cases[] = {
      {"PMS", "select * from a.b join c on 1 = 1 where x in (select y from d)", {"a.b"}, true},
      {"PMS", "select * from t", {"t"}, false},
      {"PMS", "select * from (select 1 from u where z) x", {}, false},
      {"PMS", "select * from (select 1 from u) x where a", {}, true},
      {"PS", "select 1 FROM \"T\", u", {"\"T\""}, false},
      {"M", "select 1 FROM `T`, u", {"`T`"}, false},
      {"PMS", "select * from t union select * from u where a = 1", {"t", "u"}, true},
      {"PMS", "select * from t) from u where x", {"t"}, false},
      {"PMS", "delete from t where a", {"t"}, true},
      {"PMS", "select 'from x where'", {}, false},
      {"PMS", "select 1 from", {}, false},
      {"PMS", "select * from 5", {}, false},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      const FromTablesAndWhere found = from_tables_and_where(c.text, dialect);
      EXPECT_EQ(found.tables, c.tables) << test::dialect_letter(dialect) << ": " << c.text;
      // Checked apart from the tables because the two are independent: "select * from (select 1
      // from u) x where a" has a WHERE but no table.
      EXPECT_EQ(found.has_where, c.has_where) << test::dialect_letter(dialect) << ": " << c.text;
    }
  }
}

}  // namespace
}  // namespace vesk::core
