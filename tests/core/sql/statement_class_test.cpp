/*
 * Checks the functions that judge one statement by its keywords: its class, its write verb, its
 * display label and whether it has a RETURNING clause. They share one rule, which many rows probe
 * from different sides: a keyword counts as a bare word, not inside quotes, strings or comments.
 * Except for the write_verb test, which is handed ready-made tokens, the tests pass raw text with
 * a dialect, because quoting and some keywords differ between dialects.
 */
#include "core/sql/statement_class.h"

#include <gtest/gtest.h>

#include "core/sql/statement_label.h"
#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

using test::dialects_of;

// The verb is part of the comparison, so classes that are not writes are expected to carry an
// empty one.
constexpr StatementClass read{StatementClassKind::Read, {}};
constexpr StatementClass unclassified{StatementClassKind::Unclassified, {}};
// The verb has to be given in upper case, as classify_statement reports it whatever the case of
// the text: "Update t ..." must equal write("UPDATE").
constexpr StatementClass write(std::string_view verb) { return {StatementClassKind::Write, verb}; }

// The first word after comments and opening parentheses decides, and a text without a known one is
// unclassified, be it empty, a number or a quoted name. The class covers the outer statement
// alone: a DELETE inside WITH still gives Read when a SELECT follows, though assess_script reports
// the same text as changing data. Code that needs to know about nested writes must not rely on
// this class. Some words depend on the dialect, such as DESC, a read in MySQL only.
TEST(ClassifyStatement, ReadsWritesAndTheRest) {
  const struct {
    const char* dialects;
    const char* text;
    StatementClass expected;
  } cases[] = {
      {"PMS", "select 1", read},
      {"PMS", "(select 1)", read},
      {"PMS", "/* why */ -- note\nVALUES (1)", read},
      {"PMS", "explain delete from t", read},
      {"PM", "show tables", read},
      {"S", "show tables", read},
      {"PM", "table t", read},
      {"S", "table t", unclassified},
      {"M", "desc t", read},
      {"M", "DESCRIBE t", read},
      {"PS", "desc t", unclassified},
      {"S", "pragma user_version", read},
      {"PM", "pragma user_version", unclassified},
      {"PMS", "((", unclassified},
      {"PMS", "", unclassified},
      {"PMS", "-- only a comment", unclassified},
      {"PMS", "42", unclassified},
      {"PMS", "\"select\" 1", unclassified},
      {"PMS", "create table t (a int)", unclassified},
      {"PMS", "commit", unclassified},
      {"PMS", "insert into t values (1)", write("INSERT")},
      {"PMS", "Update t set a = 1", write("UPDATE")},
      {"PMS", "delete from t", write("DELETE")},
      {"PMS", "merge into t using u on t.id = u.id when matched then delete", write("MERGE")},
      {"PMS", "replace into t values (1)", write("REPLACE")},
      {"PMS", "(insert into t values (1))", write("INSERT")},
      // WITH: the first verb outside parentheses decides, in every dialect.
      {"PMS", "with x as (delete from t returning *) select * from x", read},
      {"PMS", "with x as (select 1) update t set a = 1", write("UPDATE")},
      {"PMS", "with recursive r(n) as (values (1)) table r", read},
      {"PMS", "with x as (select 1) values (2)", read},
      {"PMS", "with x as (select 1)", unclassified},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      EXPECT_EQ(classify_statement(c.text, dialect), c.expected) << test::dialect_letter(dialect) << ": " << c.text;
    }
  }
}

// Both the token kind and the whole word must fit. A quoted "delete" spells a verb but names an
// object, and "inserts" merely begins with one. The result is in upper case for any spelling.
TEST(WriteVerb, OnlyWordsSpellingAVerb) {
  const struct {
    TokenText token;
    std::optional<std::string_view> verb;
  } cases[] = {
      {{"insert", 1, SqlTokenKind::Word}, "INSERT"},
      {{"Merge", 1, SqlTokenKind::Word}, "MERGE"},
      {{"REPLACE", 1, SqlTokenKind::Word}, "REPLACE"},
      {{"\"delete\"", 1, SqlTokenKind::QuotedIdent}, std::nullopt},
      {{"'update'", 1, SqlTokenKind::String}, std::nullopt},
      {{"inserts", 1, SqlTokenKind::Word}, std::nullopt},
      {{"select", 1, SqlTokenKind::Word}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(write_verb(c.token), c.verb) << c.token.text;
}

// For CREATE, DROP and ALTER the label joins the verb to the kind of object and passes over what
// stands between, so "create or replace temporary view v" becomes CREATE VIEW; with no kind found
// the verb stands alone. START is labelled START TRANSACTION whatever follows it. Text that
// doesn't begin with a word gives an empty label.
TEST(StatementLabel, VerbAndObjectKind) {
  const struct {
    const char* text;
    const char* label;
  } cases[] = {
      {"create or replace temporary view v as select 1", "CREATE VIEW"},
      {"drop table if exists t", "DROP TABLE"},
      {"alter table t add c int", "ALTER TABLE"},
      {"create unique index i on t (a)", "CREATE INDEX"},
      {"CREATE GLOBAL TEMPORARY TABLE t (a int)", "CREATE TABLE"},
      {"create unlogged table if not exists t (a int)", "CREATE TABLE"},
      {"create \"x\" table", "CREATE TABLE"},
      {"create", "CREATE"},
      {"drop ;", "DROP"},
      {"start", "START TRANSACTION"},
      {"Start Slave", "START TRANSACTION"},
      {"begin", "BEGIN"},
      {"-- note\ncommit work", "COMMIT"},
      {"(select 1)", "SELECT"},
      {"insert into t values (1)", "INSERT"},
      {"'x'", ""},
      {"", ""},
      {"((", ""},
  };
  // Labels don't depend on the dialect, so the rows have no dialect column and run in all three.
  for (SqlDialect dialect : dialects_of("PMS")) {
    for (const auto& c : cases) EXPECT_EQ(statement_label(c.text, dialect), c.label) << c.text;
  }
}

// The word must be a token of its own: "returning_id" is one longer word, and in strings, comments
// or quoted names it is not a keyword. The quoted rows are split by dialect because double quotes
// mark a name in PostgreSQL and SQLite, backticks in MySQL.
TEST(HasReturningClause, OnlyTheKeyword) {
  const struct {
    const char* dialects;
    const char* text;
    bool expected;
  } cases[] = {
      {"PMS", "insert into t values (1) returning id", true},
      {"PMS", "DELETE FROM t RETURNING *", true},
      {"PMS", "insert into t values ('returning')", false},
      {"PS", "select \"returning\" from t", false},
      {"M", "select `returning` from t", false},
      {"PMS", "delete from t /* returning */ -- returning", false},
      {"PMS", "select returning_id from t", false},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      EXPECT_EQ(has_returning_clause(c.text, dialect), c.expected) << test::dialect_letter(dialect) << ": " << c.text;
    }
  }
}

}  // namespace
}  // namespace vesk::core
