// Ending and cancelling a server session: the session-id check, the order
// of the refusals, and the statements each server gets, on recorded engines.

#include "core/admin/end_server_session.h"

#include <gtest/gtest.h>

#include "core/admin/recorded_engine.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::RecordedEngine;
using test::row;

TEST(SessionId, OnlyDigitsAreASessionId) {
  // An absent id means the text must be refused.
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // White space is trimmed at both ends, then every remaining character must be an ASCII digit.
  // The result stays text: "007" keeps its zeros, and twenty nines pass although they exceed 64
  // bits. The literal before the 7 is split because a hex escape would otherwise take in the
  // digit.
  const Case cases[] = {
      {"1234", "1234"},
      {" 1234 ", "1234"},
      {"\t42\n", "42"},
      {"\xC2\xA0" "7\xE2\x80\x83", "7"},  // Unicode white space around it
      {"0", "0"},
      {"007", "007"},
      {"99999999999999999999", "99999999999999999999"},  // the server judges the range
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12 34", std::nullopt},
      {"-5", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"1; DROP TABLE t", std::nullopt},
      {"1 OR 1=1", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const auto& c : cases) {
    // Names the case in any failure below, with quotes so that leading and trailing white space
    // shows.
    SCOPED_TRACE("\"" + c.text + "\"");
    auto id = checked_session_id(c.text);
    if (c.id) {
      ASSERT_TRUE(id) << id.error().message;
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().kind, ErrorKind::Other);
      EXPECT_EQ(id.error().message, "That is not a session id");
    }
  }
}

TEST(EndServerSession, StatementsOfEachServer) {
  // PostgreSQL gets the id as a bound parameter, so "42" does not appear in its text. For MySQL
  // the digits become part of the statement, which makes the digits-only check a precondition. The
  // flag chooses between stopping the running query (true) and ending the whole session (false).
  EXPECT_EQ(end_server_session_sql(EngineKind::Postgres, "42", true), "SELECT pg_cancel_backend($1::int)::text");
  EXPECT_EQ(end_server_session_sql(EngineKind::Postgres, "42", false), "SELECT pg_terminate_backend($1::int)::text");
  EXPECT_EQ(end_server_session_sql(EngineKind::MySql, "42", true), "KILL QUERY 42");
  EXPECT_EQ(end_server_session_sql(EngineKind::MySql, "42", false), "KILL 42");
}

Result<bool> end(RecordedEngine& engine, std::string id, bool cancel) {
  return vesk::test::run(end_server_session(engine, std::move(id), cancel));
}

// ASSERT_FALSE returns from the enclosing function, which must therefore be void; it leaves this
// helper, not the calling test.
void expect_refused(const Result<bool>& answer, ErrorKind kind, const std::string& message) {
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, kind);
  EXPECT_EQ(answer.error().message, message);
}

TEST(EndServerSession, ReadOnlyComesFirstThenTheIdThenSqlite) {
  // Each call breaks more than one rule at once, so the error that comes back tells which check
  // runs first. Here the connection is read only, the id is malformed and the server is SQLite,
  // and read only wins.
  RecordedEngine read_only_sqlite(EngineKind::Sqlite, true);
  auto refused = end(read_only_sqlite, "abc", false);
  expect_refused(refused, ErrorKind::ReadOnly, "This connection is read only");
  EXPECT_EQ(refused.error().hint, std::optional<std::string>("Unlock editing to make changes."));

  RecordedEngine read_only_pg(EngineKind::Postgres, true);
  expect_refused(end(read_only_pg, "42", true), ErrorKind::ReadOnly, "This connection is read only");

  RecordedEngine sqlite(EngineKind::Sqlite);
  // With editing allowed, the malformed id is reported ahead of SQLite; only the valid "5" below
  // reaches the SQLite refusal.
  expect_refused(end(sqlite, "-5", false), ErrorKind::Other, "That is not a session id");
  auto sqlite_refusal = end(sqlite, "5", false);
  expect_refused(sqlite_refusal, ErrorKind::Other, "Ending a session is not available for SQLite");
  EXPECT_FALSE(sqlite_refusal.error().hint);
  EXPECT_FALSE(sqlite_refusal.error().detail);

  // A refusal must come before any statement is sent, whether as a query or as an executed text.
  for (auto* engine : {&read_only_sqlite, &read_only_pg, &sqlite}) {
    EXPECT_TRUE(engine->queries.empty());
    EXPECT_TRUE(engine->executed.empty());
  }
}

TEST(EndServerSession, RefusedIdsRunNothing) {
  for (EngineKind kind : {EngineKind::Postgres, EngineKind::MySql}) {
    // One engine serves all the ids, so its records add up and a single check after the loop
    // covers every refusal.
    RecordedEngine engine(kind);
    for (const char* id : {"", " ", "12 34", "-5", "+5", "abc", "1; DROP TABLE t"}) {
      SCOPED_TRACE(id);
      expect_refused(end(engine, id, false), ErrorKind::Other, "That is not a session id");
      expect_refused(end(engine, id, true), ErrorKind::Other, "That is not a session id");
    }
    EXPECT_TRUE(engine.queries.empty());
    EXPECT_TRUE(engine.executed.empty());
  }
}

TEST(EndServerSession, PostgresBindsTheTrimmedIdAndReadsTheFunctionsAnswer) {
  RecordedEngine engine(EngineKind::Postgres);
  // The two functions are given opposite answers, so swapping cancel and terminate would turn both
  // results round.
  engine.answer("pg_cancel_backend", std::vector<RawRow>{row({"true"})});
  engine.answer("pg_terminate_backend", std::vector<RawRow>{row({"false"})});
  EXPECT_EQ(end(engine, " 1234 ", true), Result<bool>(true));
  EXPECT_EQ(end(engine, "1234", false), Result<bool>(false));
  ASSERT_EQ(engine.queries.size(), 2u);
  EXPECT_EQ(engine.queries[0].sql, "SELECT pg_cancel_backend($1::int)::text");
  EXPECT_EQ(engine.queries[0].params, std::vector<std::string>{"1234"});
  EXPECT_EQ(engine.queries[1].sql, "SELECT pg_terminate_backend($1::int)::text");
  EXPECT_TRUE(engine.executed.empty());

  // No row, or an absent cell, is false.
  RecordedEngine empty(EngineKind::Postgres);
  EXPECT_EQ(end(empty, "1", true), Result<bool>(false));
  empty.answer("pg_", std::vector<RawRow>{row({std::nullopt})});
  EXPECT_EQ(end(empty, "1", true), Result<bool>(false));
  // The first matching answer wins, so without this the NULL row recorded above would hide the new
  // one.
  empty.answers.clear();
  empty.answer("pg_", std::vector<RawRow>{RawRow{}});
  EXPECT_EQ(end(empty, "1", true), Result<bool>(false));

  RecordedEngine failing(EngineKind::Postgres);
  // Eleven nines pass the digit check but do not fit a PostgreSQL int. The server finds that out,
  // and its message must arrive unchanged.
  failing.answer("pg_", fail(VeskError(ErrorKind::Other, "value \"99999999999\" is out of range for type integer")));
  expect_refused(end(failing, "99999999999", false), ErrorKind::Other,
                 "value \"99999999999\" is out of range for type integer");
}

TEST(EndServerSession, MySqlKillsWithTheCheckedDigits) {
  RecordedEngine engine(EngineKind::MySql);
  // KILL returns no row to read, so success itself is the answer: the result is true although the
  // recorded engine reports 0 affected rows.
  EXPECT_EQ(end(engine, " 42 ", true), Result<bool>(true));
  EXPECT_EQ(end(engine, "42", false), Result<bool>(true));
  EXPECT_EQ(engine.executed, (std::vector<std::string>{"KILL QUERY 42", "KILL 42"}));
  EXPECT_TRUE(engine.queries.empty());

  engine.execute_answer = fail(VeskError(ErrorKind::Other, "Unknown thread id: 42"));
  expect_refused(end(engine, "42", false), ErrorKind::Other, "Unknown thread id: 42");
}

}  // namespace
}  // namespace vesk::core
