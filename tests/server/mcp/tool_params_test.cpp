/*
 * Checks how the JSON arguments of an agent's tool call become an engine::AgentTool, or an error
 * text when they cannot. Joining a connection with a database is tested on its own first, because
 * later expected values such as `c/d` depend on it. The remaining tests send JSON text through one
 * helper, which parses it and passes it to read_tool_call under a tool index. One table compares
 * whole finished calls, the other looks for a telling fragment in the error. The cases share no
 * state, so their order within a table does not matter.
 */
#include "server/mcp/tool_params.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/parse.h"

namespace vesk::server {
namespace {

namespace kind = engine::agent_tool;

// The index chooses which record read_tool_call builds, so a value here has to match the position
// used there. The numbers are not consecutive: 4, 10 and 11 have no name in these tests.
constexpr std::size_t list_connections = 0, list_objects = 1, describe_table = 2, run_query = 3, fetch_rows = 5,
                      explain_query = 6, open_in_vesk = 7, stage_edits = 8, search_history = 9, save_query = 12;

// Hands back the call or the error text unchanged, so the tests for good and for bad arguments can
// share it. A case whose JSON does not parse is recorded as a failure here, with its text.
std::expected<engine::AgentTool, std::string> read(std::size_t tool, const char* arguments) {
  auto value = base::json::parse(arguments);
  EXPECT_TRUE(value.has_value()) << arguments;
  return read_tool_call(tool, std::move(*value));
}

TEST(JoinAgentTarget, TheDatabaseIsJoinedOnlyWhenItSaysSomething) {
  struct Case {
    const char* connection;
    std::optional<std::string> database;
    const char* target;
  };
  // A database of nothing but whitespace, no-break space included, counts as none, and the
  // connection then stays exactly as sent: `shop/` keeps its slash. Once there is a database, it
  // is trimmed and the connection loses its trailing slashes, so `shop//` with ` billing ` gives
  // `shop/billing`. Spaces around the connection itself are kept.
  const Case cases[] = {
      {"shop", std::nullopt, "shop"},
      {"shop", "", "shop"},
      {"shop", " \t\u00a0", "shop"},
      {"shop", "billing", "shop/billing"},
      {"shop", " billing\u3000", "shop/billing"},
      {"shop//", " billing ", "shop/billing"},
      {"shop/", std::nullopt, "shop/"},
      {"shop/", "  ", "shop/"},
      {" shop ", "b", " shop /b"},
      {"shop/a", "b", "shop/a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_agent_target(c.connection, c.database), c.target) << c.connection << " + " << c.database.value_or("none");
  }
}

TEST(ToolArguments, TheRecordsBuildTheirCallsWithTheTargetJoinedWhereItBelongs) {
  struct Case {
    std::size_t tool;
    const char* arguments;
    engine::AgentTool call;
  };
  // Unknown keys are skipped, even `connection` for a tool that takes none. `c/` with `d` becomes
  // `c/d` for run_query, but open_in_vesk and save_query keep the connection as sent and leave the
  // database out. An absent offset reads as 0, an absent or null limit as no limit. The insert
  // lists `b` before `a` and still equals the expected call, so sending order does not count
  // there.
  const Case cases[] = {
      {list_connections, R"({"connection":5,"x":[]})", kind::ListConnections{}},
      {run_query, R"({"reason":"r","sql":"SELECT 1","connection":"c/","database":"d","extra":1})",
       kind::RunQuery{{"c/d", "SELECT 1", "r"}}},
      {run_query, R"({"connection":"c","database":null,"sql":"","reason":""})", kind::RunQuery{{"c", "", ""}}},
      {explain_query, R"({"connection":"c","database":"d","sql":"s","reason":"r"})",
       kind::ExplainQuery{{"c/d", "s", "r"}}},
      {describe_table, R"({"connection":"c","database":" d ","table":"s.t"})", kind::DescribeTable{"c/d", "s.t"}},
      {list_objects, R"({"connection":"c","filter":null})", kind::ListObjects{"c", std::nullopt}},
      {open_in_vesk, R"({"connection":"c/","database":"d","sql":"s"})", kind::OpenInVesk{"c/", "s", std::nullopt}},
      {save_query, R"({"connection":"c","database":"d","title":"t","sql":"s"})",
       kind::SaveQuery{"c", "t", "s", std::nullopt}},
      {fetch_rows, R"({"result_id":"r1"})", kind::FetchRows{"r1", 0, std::nullopt}},
      {fetch_rows, R"({"result_id":"r1","offset":4294967295,"limit":null})",
       kind::FetchRows{"r1", 4294967295U, std::nullopt}},
      {search_history, R"({})", kind::SearchHistory{}},
      {stage_edits, R"({"connection":"c","table":"t","reason":"r","edits":[]})", kind::StageEdits{"c", "t", {}, "r"}},
      {stage_edits,
       R"({"connection":"c","table":"t","reason":"r","edits":[{"key":["1"],"op":"update","column":"a"},
          {"op":"insert","values":{"b":"2","a":null}},{"op":"delete","key":["3"],"column":"x","values":{}}]})",
       kind::StageEdits{"c", "t",
                        {kind::UpdateEdit{{"1"}, "a", std::nullopt},
                         kind::InsertEdit{{{"a", std::nullopt}, {"b", "2"}}}, kind::DeleteEdit{{"3"}}},
                        "r"}},
  };
  for (const Case& c : cases) {
    const auto call = read(c.tool, c.arguments);
    // ASSERT ends the test here because the next line reads the call. The error is fetched for the
    // message on failure, when there is one to fetch.
    ASSERT_TRUE(call.has_value()) << c.arguments << ": " << call.error();
    EXPECT_EQ(*call, c.call) << c.arguments;
  }
}

// The account names the first problem: a wrong value (the first in the
// request) before a missing field (the first in declared order).
TEST(ToolArguments, TheFirstProblemIsTheOneReported) {
  struct Case {
    std::size_t tool;
    const char* arguments;
    const char* names;
  };
  // `{"reason":true,"sql":5,...}` names `true`, since `reason` was sent first.
  // `{"connection":"c","sql":5}` names the 5 although `reason` is missing too. Key names are
  // case-sensitive, so `Connection` leaves `connection` missing. A null offset is refused, unlike
  // a null limit, and 4294967296 is one past the largest 32-bit number.
  const Case cases[] = {
      {run_query, R"({})", "`connection`"},
      {run_query, R"({"connection":"c","reason":"r"})", "`sql`"},
      {run_query, R"({"connection":"c"})", "`sql`"},
      {run_query, R"({"Connection":"c","sql":"s","reason":"r"})", "`connection`"},
      {run_query, R"({"connection":"c","sql":5})", "integer `5`"},
      {run_query, R"({"reason":true,"sql":5,"connection":"c"})", "boolean `true`"},
      {fetch_rows, R"({"result_id":"r","offset":null})", "null"},
      {fetch_rows, R"({"result_id":"r","limit":-1})", "-1"},
      {fetch_rows, R"({"result_id":"r","limit":4294967296})", "4294967296"},
      {fetch_rows, R"({"result_id":"r","limit":1.5})", "1.5"},
      {stage_edits, R"({"connection":"c","table":"t","reason":"r","edits":[{"op":"upsert"}]})", "`upsert`"},
      {stage_edits, R"({"connection":"c","table":"t","reason":"r","edits":[{"op":7}]})", "integer `7`"},
      {stage_edits, R"({"connection":"c","table":"t","reason":"r","edits":[{"key":["1"]}]})", "`op`"},
      {stage_edits, R"({"connection":"c","table":"t","reason":"r","edits":[{"op":"delete","key":[1]}]})",
       "integer `1`"},
      {stage_edits, R"({"connection":"c","table":"t","reason":"r","edits":[{"op":"delete","key":"1"}]})",
       "string \"1\""},
      {stage_edits, R"({"connection":"c","table":"t","reason":"r","edits":[{"op":"update","key":[],"column":"a",
          "value":3}]})",
       "integer `3`"},
  };
  for (const Case& c : cases) {
    const auto call = read(c.tool, c.arguments);
    ASSERT_FALSE(call.has_value()) << c.arguments;
    // A fragment is enough, so the rest of the sentence can be reworded without touching the
    // table.
    EXPECT_NE(call.error().find(c.names), std::string::npos) << c.arguments << " gave: " << call.error();
  }
}

}  // namespace
}  // namespace vesk::server
