/*
 * Checks the search for an UPDATE or DELETE that has no WHERE of its own. Each case is tokenized
 * in the dialects it names, reduced to its significant tokens and then searched, with a flag
 * telling whether the text is a procedural block. The result is the first such write, as verb and
 * table, or nothing.
 */
#include "core/sql/write_without_where.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

TEST(FindWriteWithoutWhere, UpdatesAndDeletesThatStartAStatement) {
  // A WHERE counts when it stands at the level of the write itself. The one inside the subquery of
  // "set a = (select ... where ...)" doesn't, so that UPDATE is reported, while a bare trailing
  // "where" is enough to clear one.
  const struct {
    // One letter per dialect, expanded by dialects_of, so a single row can run several times.
    const char* dialects;
    const char* text;
    // With this set, a write may also start after a semicolon or a word such as BEGIN, THEN, LOOP
    // or ELSE. "begin perform 1; delete from t; end" reports t with true and nothing with false.
    // Without the semicolon after 1, nothing is reported even with true.
    bool block;
    // The verb is in upper case however the text spells it. The table keeps its schema, as in
    // db.t, and is empty when no name can be read, as for a lone "delete" or a parenthesized
    // SELECT in the table's place.
    std::optional<WriteWithoutWhere> expected;
  } cases[] = {
      {"PMS", "delete from t", false, WriteWithoutWhere{"DELETE", "t"}},
      {"PMS", "Delete From t Where id = 1", false, std::nullopt},
      {"PMS", "update t set a = (select b from u where u.id = 1)", false, WriteWithoutWhere{"UPDATE", "t"}},
      {"PMS", "update s.t set a = 1 where", false, std::nullopt},
      {"PMS", "with x as (delete from t returning *) select * from x", false, WriteWithoutWhere{"DELETE", "t"}},
      {"PMS", "with x as (delete from t where a returning *) select * from x", false, std::nullopt},
      {"PMS", "with x as (select 1) update t set a = 1", false, WriteWithoutWhere{"UPDATE", "t"}},
      {"PMS", "with x as (select 1) update t set a = 1 where b", false, std::nullopt},
      {"PMS", "explain analyze delete from t", false, WriteWithoutWhere{"DELETE", "t"}},
      {"P", "explain verbose update t set a = 1", false, WriteWithoutWhere{"UPDATE", "t"}},
      {"PMS", "explain (analyze) delete from t", false, WriteWithoutWhere{"DELETE", "t"}},
      // After ")" only when the statement starts with EXPLAIN or WITH.
      {"PMS", "select (1) delete from t", false, std::nullopt},
      {"PMS", "select 1 for update", false, std::nullopt},
      {"M", "insert into t values (1) on duplicate key update a = 1", false, std::nullopt},
      {"S", "update or ignore t set a = 1", false, WriteWithoutWhere{"UPDATE", "t"}},
      {"M", "update low_priority ignore t set a = 1", false, WriteWithoutWhere{"UPDATE", "t"}},
      {"M", "delete quick from db.t", false, WriteWithoutWhere{"DELETE", "db.t"}},
      {"P", "delete from only t", false, WriteWithoutWhere{"DELETE", "t"}},
      {"PMS", "delete", false, WriteWithoutWhere{"DELETE", ""}},
      {"PMS", "delete from (select 1)", false, WriteWithoutWhere{"DELETE", ""}},
      // The first write without WHERE is reported, after ones that have one.
      {"PMS", "with a as (delete from t where x), b as (update u set y = 1) select 1", false,
       WriteWithoutWhere{"UPDATE", "u"}},
      // A WHERE inside the scan's own parentheses does not count; one after
      // the statement's end does not either.
      {"PMS", "with a as (delete from t) select * from a where x", false, WriteWithoutWhere{"DELETE", "t"}},
      // Statements inside a procedural block.
      {"P", "begin delete from t; end", true, WriteWithoutWhere{"DELETE", "t"}},
      {"P", "begin if a then update t set x = 1; end if; end", true, WriteWithoutWhere{"UPDATE", "t"}},
      {"P", "begin perform 1; delete from t; end", true, WriteWithoutWhere{"DELETE", "t"}},
      {"P", "begin perform 1; delete from t; end", false, std::nullopt},
      {"P", "begin loop delete from t where a; end loop; end", true, std::nullopt},
      {"P", "begin x := 1; else delete from t; end", true, WriteWithoutWhere{"DELETE", "t"}},
      {"P", "begin perform 1 delete from t; end", true, std::nullopt},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : test::dialects_of(c.dialects)) {
      const std::string text = c.text;
      // The search works on significant tokens, so the raw token list has to pass through this
      // filter first.
      const auto tokens = significant_tokens(text, tokenize_sql(text, dialect, false, false));
      const auto found = find_write_without_where(tokens, c.block);
      // Several dialects share one row, so the message names the dialect letter and what was
      // found.
      EXPECT_EQ(found, c.expected) << test::dialect_letter(dialect) << ": " << c.text << " -> "
                                   << (found ? found->verb + " " + found->table : "none");
    }
  }
}

}  // namespace
}  // namespace vesk::core
