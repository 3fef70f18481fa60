/*
 * Checks which placeholders collect_bind_parameters finds in SQL text, how it names them and where
 * it says they stand. A table of statements runs through names_in once for each dialect letter of
 * a row, comparing names in order of appearance. A second test compares complete records, since
 * names_in drops the statement index and offsets.
 */
#include "core/sql/bind_parameters.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

using test::dialects_of;

std::vector<std::string> names_in(std::vector<std::string> texts, SqlDialect dialect) {
  std::vector<ScriptStatement> statements;
  for (std::string& text : texts) statements.push_back({std::move(text), 1, 1});
  std::vector<std::string> names;
  for (const BindParameter& p : collect_bind_parameters(statements, dialect, test::default_backslash_escapes(dialect), false)) {
    names.push_back(p.name);
  }
  return names;
}

TEST(CollectBindParameters, NamesByDialect) {
  using Names = std::vector<std::string>;
  // Anonymous marks are numbered through the whole script: two in the first statement and one in
  // the second give ?1, ?2 and ?3. A repeated $1 is listed twice, not merged.
  const struct {
    const char* dialects;
    std::vector<std::string> statements;
    Names expected;
  } cases[] = {
      {"PMS", {"select * from t where id = :id and t > :t"}, {":id", ":t"}},
      {"PM", {"select x::int, a[1:2], a[i:j] from t"}, {}},
      {"PMS", {"select * from t limit :n"}, {":n"}},
      {"PM", {"select foo:bar"}, {}},
      {"PMS", {":first"}, {":first"}},
      {"PMS", {"select (:a), :b, :c"}, {":a", ":b", ":c"}},
      {"PM", {"select 1 where a = 'x' :y"}, {}},
      {"PM", {"select 5 :y"}, {}},
      {"PMS", {"select : y"}, {}},
      {"PMS", {"select ':no' -- :no\n, :yes /* :no */"}, {":yes"}},
      {"PMS", {"insert into t values (:a, :B) returning id"}, {":a", ":B"}},
      {"PMS", {"select 1; :after_semicolon"}, {":after_semicolon"}},
      {"PMS", {"WHERE x BETWEEN :lo AND :hi"}, {":lo", ":hi"}},
      {"P", {"select \"col\" :x"}, {}},
      {"MS", {"select ? , ?", "select ?"}, {"?1", "?2", "?3"}},
      {"MS", {"select ?1"}, {"?1"}},
      {"P", {"select ?"}, {}},
      {"P", {"select $1, $2, $1"}, {"$1", "$2", "$1"}},
      {"S", {"select $total, :n"}, {"$total", ":n"}},
      {"M", {"select $1"}, {}},
      {"M", {"select @x"}, {}},
      // SQLite takes every "@", ":", "#" or "$" name for a variable, wherever it stands.
      {"S", {"select x::int, a[1:2], foo:bar, 'x' :y, 5 :z, \"col\" :w"}, {":int", ":bar", ":y", ":z", ":w"}},
      {"S", {"select @a(');delete from t;select @b(')"}, {"@a(')", "@b(')"}},
      {"S", {"select #a, $a::b(x), :1, ?7, ?"}, {"#a", "$a::b(x)", ":1", "?7", "?1"}},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      EXPECT_EQ(names_in(c.statements, dialect), c.expected) << test::dialect_letter(dialect) << ": " << c.statements[0];
    }
  }
}

TEST(CollectBindParameters, RangesAreInTheirStatementsText) {
  const std::vector<ScriptStatement> statements = {{"select ?", 1, 1}, {"select 1;", 2, 2}, {"x = :name and ?", 3, 3}};
  const std::vector<BindParameter> found = collect_bind_parameters(statements, SqlDialect::Sqlite, false, false);
  // A record holds name, statement index, start, and an end one past the last character. In "x =
  // :name and ?" the name fills offsets 4 to 8, giving 4 and 9. Offsets restart in each statement,
  // but the numbering goes on, so the last mark is ?2.
  const std::vector<BindParameter> expected = {{"?1", 0, 7, 8}, {":name", 2, 4, 9}, {"?2", 2, 14, 15}};
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vesk::core
