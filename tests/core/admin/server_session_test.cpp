// The server session list from recorded rows, and its refusal on SQLite.

#include "core/admin/server_session.h"

#include <gtest/gtest.h>

#include "core/admin/recorded_engine.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::RecordedEngine;
using test::row;

TEST(ServerSessions, RowsMapCellByCell) {
  const std::vector<RawRow> rows{
      // PostgreSQL: a Unix-socket session of our own.
      row({"4242", "vesk", "vesk_test", "local socket", "active", "SELECT pid::text ...", "0", "true"}),
      // MySQL: a sleeping connection; its state is the command alone.
      row({"17", "app", std::nullopt, "127.0.0.1:51234", "Sleep", std::nullopt, "12", "0"}),
      // A short row: missing cells read as absent, `own` false.
      row({"9", "u"}),
      // Skipped: no id, no cells.
      row({std::nullopt, "ghost", "db", "h", "s", "q", "1", "1"}),
      RawRow{},
      // A count that is not a number is absent; a fraction keeps its whole part.
      row({"10", std::nullopt, std::nullopt, std::nullopt, "Query: executing", "SELECT SLEEP(30)", "abc", "1"}),
      row({"11", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "3.7", " t "}),
  };
  const auto sessions = server_sessions_from_rows(rows);
  ASSERT_EQ(sessions.size(), 5u);
  EXPECT_EQ(sessions[0], (ServerSession{"4242", "vesk", "vesk_test", "local socket", "active", "SELECT pid::text ...",
                                        0, true}));
  EXPECT_EQ(sessions[1], (ServerSession{"17", "app", std::nullopt, "127.0.0.1:51234", "Sleep", std::nullopt, 12,
                                        false}));
  EXPECT_EQ(sessions[2], (ServerSession{"9", "u", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, false}));
  EXPECT_EQ(sessions[3].id, "10");
  EXPECT_EQ(sessions[3].state, std::optional<std::string>("Query: executing"));
  EXPECT_EQ(sessions[3].seconds, std::nullopt);
  EXPECT_TRUE(sessions[3].own);
  EXPECT_EQ(sessions[4].seconds, std::optional<std::uint64_t>(3));
  EXPECT_TRUE(sessions[4].own);
}

TEST(ServerSessions, EachServerGetsItsStatementWithoutParameters) {
  for (EngineKind kind : {EngineKind::Postgres, EngineKind::MySql}) {
    RecordedEngine engine(kind);
    engine.answer("", std::vector<RawRow>{row({"1", "u", "d", "c", "s", "q", "5", "true"})});
    auto sessions = vesk::test::run(list_server_sessions(engine));
    ASSERT_TRUE(sessions) << sessions.error().message;
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_TRUE(sessions->front().own);
    ASSERT_EQ(engine.queries.size(), 1u);
    EXPECT_EQ(engine.queries[0].sql, server_session_list_sql(kind));
    EXPECT_TRUE(engine.queries[0].params.empty());
  }
  EXPECT_NE(std::string(server_session_list_sql(EngineKind::Postgres)).find("backend_type = 'client backend'"),
            std::string::npos);
  EXPECT_NE(std::string(server_session_list_sql(EngineKind::MySql)).find("information_schema.PROCESSLIST ORDER BY ID"),
            std::string::npos);
}

TEST(ServerSessions, SqliteIsRefusedWithoutRunningAnything) {
  RecordedEngine engine(EngineKind::Sqlite);
  auto sessions = vesk::test::run(list_server_sessions(engine));
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error().kind, ErrorKind::Other);
  EXPECT_EQ(sessions.error().message, "A session list is not available for SQLite");
  EXPECT_TRUE(engine.queries.empty());
}

TEST(ServerSessions, AFailedStatementIsTheAnswer) {
  RecordedEngine engine(EngineKind::Postgres);
  engine.answer("", fail(VeskError(ErrorKind::Unreachable, "server closed the connection")));
  auto sessions = vesk::test::run(list_server_sessions(engine));
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error().kind, ErrorKind::Unreachable);  // the bridge turns it into Lost
}

}  // namespace
}  // namespace vesk::core
