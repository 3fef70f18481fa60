#include "core/engines/postgres/pg_row_reader.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pg_test_schema.h"

namespace vesk::core {
namespace {

using Elements = std::vector<std::optional<std::string>>;

TEST(PgTextArray, DecodesTheServersTextForm) {
  struct Case {
    std::string text;
    std::optional<Elements> elements;
  };
  const Case cases[] = {
      {"{}", Elements{}},
      {"{a}", Elements{"a"}},
      {"{a,b,c}", Elements{"a", "b", "c"}},
      {R"({"a b","x,y","say \"hi\"","back\\slash"})", Elements{"a b", "x,y", "say \"hi\"", "back\\slash"}},
      {R"({NULL,"NULL",""})", Elements{std::nullopt, "NULL", ""}},
      {"{ü,名前}", Elements{"ü", "名前"}},
      {"", std::nullopt},
      {"a,b", std::nullopt},
      {"{a,b", std::nullopt},
      {R"({"open})", std::nullopt},
      {"{{a},{b}}", std::nullopt},
      {"{a,,b}", Elements{"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pg_text_array(c.text), c.elements) << c.text;
}

TEST(PgRowReader, ReadsByNameAndRefusesWhatDoesNotFit) {
  const std::vector<std::string> columns{"t", "b", "n", "big", "arr", "nul"};
  const std::vector<PgCell> row{"x", "t", "12", "4294967296", "{a,NULL}", std::nullopt};
  const PgRowReader reader(columns, row);
  EXPECT_EQ(reader.text("t"), "x");
  EXPECT_EQ(reader.boolean("b"), true);
  EXPECT_EQ(reader.optional_int32("n").value(), std::optional<std::int32_t>(12));
  EXPECT_EQ(reader.int64("big"), 4294967296);
  EXPECT_EQ(reader.optional_int32("nul").value(), std::optional<std::int32_t>());
  EXPECT_EQ(reader.optional_text("nul").value(), std::optional<std::string>());
  for (const auto& failed : {reader.text("nul").error(), reader.text("missing").error(), reader.boolean("t").error(),
                             reader.optional_int32("big").error(), reader.text_array("arr").error()}) {
    EXPECT_EQ(failed.error_class, DbErrorClass::Decode) << failed.display;
  }
}

// A read that a concurrent drop failed in the server's catalog cache is asked
// again, a bounded number of times, and only where nothing else could have
// been undone with it. The server's failure is stood in for by a function
// that fails as the cache does until a (non-transactional) sequence passes a
// mark.
class PgCatalogRace : public PgSchemaTest {};

TEST_F(PgCatalogRace, AReadFailedByAVanishedObjectIsAskedAgain) {
  sql(fmt::format("CREATE SEQUENCE tries; "
      "CREATE FUNCTION vanish(fail_until int, code text) RETURNS bigint LANGUAGE plpgsql AS $$ "
      "DECLARE n bigint := nextval('\"{}\".tries'); BEGIN "
      "IF n <= fail_until THEN RAISE EXCEPTION 'cache lookup failed for relation %', n USING ERRCODE = code; "
      "END IF; RETURN n; END $$", schema_));
  struct Case {
    const char* what;
    int fail_until;
    const char* code;
    bool in_transaction;
    std::optional<std::string> value;  // none: the read fails
    int tries;
  };
  const Case cases[] = {
      {"two races, then the read", 2, "XX000", false, "3", 3},
      {"a server that keeps failing is reported", 100, "XX000", false, std::nullopt, 3},
      {"another error is not asked again", 100, "P0001", false, std::nullopt, 1},
      {"nor one inside a transaction", 100, "XX000", true, std::nullopt, 1},
  };
  PgConnection connection = other_session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::run(pg_fetch_rows(connection, fmt::format("SELECT setval('\"{}\".tries', 1, false)", schema_))));
    if (c.in_transaction) {
      ASSERT_TRUE(test::run(connection.execute("BEGIN")));
    }
    auto read = test::run(pg_fetch_table(connection, fmt::format("SELECT \"{0}\".vanish($1::int, $2) AS n", schema_),
                                         {std::to_string(c.fail_until), c.code}));
    if (c.in_transaction) {
      ASSERT_TRUE(test::run(connection.execute("ROLLBACK")));
    }
    if (c.value) {
      ASSERT_TRUE(read) << read.error().display;
      ASSERT_EQ(read->rows.size(), 1u);
      EXPECT_EQ(read->rows[0][0], c.value);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code, c.code);
    }
    auto last = test::run(pg_fetch_rows(connection, fmt::format("SELECT last_value FROM \"{}\".tries", schema_)));
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)[0][0], std::to_string(c.tries));
  }
}

using PgPipeline = PgSchemaTest;

// Statements sent in one pipeline come back each with its own rows; a
// failed one is the reading's error, the statements after it do not run, and
// the connection goes on in step.
TEST_F(PgPipeline, StatementsSentTogetherAnswerInTurn) {
  sql("CREATE TABLE marks (n int)");
  const std::string marks = fmt::format("\"{}\".marks", schema_);
  PgConnection connection = other_session();
  auto read = test::run(pg_fetch_tables(
      connection, {{"SELECT 1 AS one", {}},
                   {"SELECT g AS n FROM generate_series(1, $1::int) g", {"3"}},
                   {"INSERT INTO " + marks + " VALUES (1)", {}},
                   {"SELECT $1::text AS said WHERE false", {"none"}}}));
  ASSERT_TRUE(read) << read.error().display;
  ASSERT_EQ(read->size(), 4u);
  EXPECT_EQ((*read)[0].rows, (PgRows{{std::string("1")}}));
  EXPECT_EQ((*read)[1].columns, std::vector<std::string>{"n"});
  EXPECT_EQ((*read)[1].rows.size(), 3u);
  EXPECT_TRUE((*read)[2].rows.empty());
  EXPECT_EQ((*read)[3].columns, std::vector<std::string>{"said"});
  EXPECT_TRUE((*read)[3].rows.empty());

  auto failed = test::run(pg_fetch_tables(connection, {{"INSERT INTO " + marks + " VALUES (2)", {}},
                                                       {"SELECT 1/0", {}},
                                                       {"INSERT INTO " + marks + " VALUES (3)", {}}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "22012");
  // One transaction: the first insert went with the failure, the last never ran.
  auto kept = test::run(pg_fetch_rows(connection, "SELECT string_agg(n::text, ',' ORDER BY n) FROM " + marks));
  ASSERT_TRUE(kept) << kept.error().display;
  EXPECT_EQ((*kept)[0][0], "1");
}

// A statement described with others behind it in the same round trip: the
// description first, then their rows; a statement that does not parse keeps
// those behind it from running at all.
TEST_F(PgPipeline, WhatIsSentBehindADescriptionRunsOnlyOnceTheStatementParsed) {
  sql("CREATE TABLE marks (n int)");
  const std::string marks = fmt::format("\"{}\".marks", schema_);
  PgConnection connection = other_session();
  struct Case {
    std::string what, statement;
    bool parses;
  };
  for (const Case& c : {Case{"parses", "SELECT 1 AS one, 'x'::text AS two", true},
                        Case{"does not parse", "SELEC 1", false},
                        Case{"several statements", "SELECT 1; SELECT 2", false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::run(connection.send_describe(c.statement, {{"INSERT INTO " + marks + " VALUES (1)", {}},
                                                                 {"SELECT $1::text AS said", {"behind"}}})));
    auto description = test::run(connection.read_description());
    ASSERT_EQ(bool(description), c.parses);
    if (c.parses) {
      EXPECT_EQ(description->columns(), 2);
      auto behind = test::run(pg_read_statement_tables(connection, 2));
      ASSERT_TRUE(behind) << behind.error().display;
      EXPECT_EQ((*behind)[1].rows, (PgRows{{std::string("behind")}}));
    }
    auto count = test::run(pg_fetch_rows(connection, "SELECT count(*)::text FROM " + marks));
    ASSERT_TRUE(count) << count.error().display;
    EXPECT_EQ((*count)[0][0], c.parses ? "1" : "0");
    sql("TRUNCATE marks");
  }
}

}  // namespace
}  // namespace vesk::core
