/*
 * Checks that statement_target_table returns the last part of the dotted name after the first
 * UPDATE, FROM or INTO, quotes kept as written, and an empty result where there is no such word.
 * Strings and comments that contain those words do not count.
 */
#include "core/sql/statement_target.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

TEST(StatementTargetTable, FirstNameAfterUpdateFromOrInto) {
  const struct {
    // One letter for each dialect that shares the expectation; the backquoted name runs under M
    // alone, the double-quoted ones under P and S.
    const char* dialects;
    const char* text;
    const char* expected;
  } cases[] = {
      {"PMS", "insert into s.t values (1)", "t"},
      {"PMS", "insert into t values (1)", "t"},
      {"PS", "delete from \"My Table\" where a = 1", "\"My Table\""},
      {"PS", "delete from \"s\".\"T\"", "\"T\""},
      {"M", "update `db`.`t` set a = 1", "`t`"},
      {"PMS", "update a.b.c set x = 1", "c"},
      {"PMS", "select * from t join u on true", "t"},
      {"PMS", "select 1", ""},
      {"PMS", "", ""},
      {"PMS", "select 'from x' from /* into y */ z", "z"},
      {"PMS", "select * from s.", "s"},
      // Other kinds are passed over: the word after FROM "(" is the name met next.
      {"PMS", "select * from (select 1) x", "select"},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : test::dialects_of(c.dialects)) {
      EXPECT_EQ(statement_target_table(c.text, dialect), c.expected) << test::dialect_letter(dialect) << ": " << c.text;
    }
  }
}

}  // namespace
}  // namespace vesk::core
