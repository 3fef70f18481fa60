/*
 * Checks that the records passed between the app and the MCP side survive the trip as JSON. Tool
 * calls and errors are written by one side's function and read by the other's, then compared with
 * the value they started from. Exact texts are compared too, so a change of key order or a dropped
 * null fails here even if both sides still agree with each other. The remaining cases feed
 * hand-written JSON to the readers to fix what they tolerate and what they reject.
 */
#include "server/mcp/agent_records.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "server/mcp/agent_tool_reader.h"
#include "server/wire/reply_envelope.h"

namespace vesk::server {
namespace {

namespace json = base::json;
namespace tools = engine::agent_tool;

// A bad text is reported without stopping the test, because gtest's fatal assertions need a
// function that returns void. The caller then goes on with a default value, so later expectations
// may fail as well.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(AgentRecords, ToolCallsTravelWithEveryKeyAndAbsentValuesAsNull) {
  struct Case {
    engine::AgentTool tool;
    std::string text;
  };
  // The rows pin the key order and the nulls written for absent options. Values of an insert come
  // out sorted by column: `b` is given before `a`, yet `a` is written first. The offset 4294967295
  // is the largest 32-bit unsigned number and must not turn negative or be rounded.
  const Case cases[] = {
      {tools::ListConnections{}, R"({"tool":"list_connections"})"},
      {tools::ListObjects{"shop (Prod)/billing", std::nullopt},
       R"({"tool":"list_objects","connection":"shop (Prod)/billing","filter":null})"},
      {tools::RunWrite{{"c1", "DELETE FROM t", "clean up"}},
       R"({"tool":"run_write","connection":"c1","sql":"DELETE FROM t","reason":"clean up"})"},
      {tools::FetchRows{"r3", 4294967295u, std::nullopt},
       R"({"tool":"fetch_rows","result_id":"r3","offset":4294967295,"limit":null})"},
      {tools::OpenInVesk{"c1", "SELECT 1", std::nullopt},
       R"({"tool":"open_in_vesk","connection":"c1","sql":"SELECT 1","title":null})"},
      {tools::StageEdits{"c1", "public.t",
                         {tools::InsertEdit{}, tools::UpdateEdit{{"1", "a"}, "name", std::nullopt},
                          tools::InsertEdit{{{"b", "2"}, {"a", std::nullopt}}}, tools::DeleteEdit{{"7"}}},
                         "fix"},
       R"({"tool":"stage_edits","connection":"c1","table":"public.t","edits":[{"op":"insert","values":{}},)"
       R"({"op":"update","key":["1","a"],"column":"name","value":null},{"op":"insert","values":{"a":null,"b":"2"}},)"
       R"({"op":"delete","key":["7"]}],"reason":"fix"})"},
      {tools::SearchHistory{}, R"({"tool":"search_history","connection":null,"text":null,"limit":null})"},
      {tools::SaveQuery{"c1", "t", "SELECT 1", "n"},
       R"({"tool":"save_query","connection":"c1","title":"t","sql":"SELECT 1","note":"n"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const json::Value written = agent_tool_value(c.tool);
    EXPECT_EQ(json::to_string(written), c.text);
    // The reader gets the value itself rather than the printed text, so a failure here points to
    // the record code and not to the JSON parser.
    EXPECT_EQ(read_agent_tool(written), c.tool) << "the app reads back what the MCP side writes";
  }
  EXPECT_EQ(json::to_string(agent_call_params_value({"id-1", "MCP client"}, tools::GetSavedQuery{"q"})),
            R"({"session":{"id":"id-1","client":"MCP client"},"tool":{"tool":"get_saved_query","id":"q"}})");
}

// A record may come as an object or as an array of its fields in order. In the object form unknown
// keys such as `more` are ignored, and the later of two `client` keys wins.
TEST(AgentRecords, CallParamsTakeTheLastOfARepeatedKeyAndTheArrayForm) {
  auto params = read_agent_call_params(
      parse(R"({"session":{"id":"a","client":"x","client":"y"},"tool":{"tool":"list_connections"},"more":1})"));
  ASSERT_TRUE(params.has_value()) << params.error();
  EXPECT_EQ(params->session.client, "y");
  auto array = read_agent_call_params(parse(R"([["a","x"],{"tool":"list_connections"}])"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->session.id, "a");
  // The tool is still plain JSON at this stage; reading the parameters does not turn it into a
  // typed tool.
  EXPECT_EQ(json::to_string(array->tool), R"({"tool":"list_connections"})");
}

// A missing `ok` reads as false and leaves the reply readable, but an `ok` of the wrong type makes
// it unreadable. A null result or error counts as absent. An error without its message spoils the
// whole reply.
TEST(AgentRecords, RepliesReadAsTheMcpSideNeedsThem) {
  struct Case {
    std::string text;
    bool readable;
    bool ok;
    bool has_result;
    bool has_error;
  };
  const Case cases[] = {
      {R"({"id":4,"ok":true,"result":{"text":"t","isError":false}})", true, true, true, false},
      {R"({"id":4,"result":{"text":"t","isError":false}})", true, false, true, false},
      {R"({"id":4,"ok":false,"result":null,"error":{"kind":"badRequest","message":"m"}})", true, false, false, true},
      {R"([true,{"text":"t","isError":true},null])", true, true, true, false},
      {R"({"id":4,"ok":false,"error":{"kind":"badRequest"}})", false, false, false, false},
      {R"({"id":4,"ok":"yes"})", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reply = read_relay_reply(parse(c.text));
    ASSERT_EQ(reply.has_value(), c.readable) << (reply ? std::string() : reply.error());
    // The other flags of an unreadable row mean nothing, so they are not compared.
    if (!reply) continue;
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_EQ(reply->result.has_value(), c.has_result);
    EXPECT_EQ(reply->error.has_value(), c.has_error);
  }
  EXPECT_FALSE(read_agent_call_result(parse(R"({"text":"t"})")).has_value()) << "isError is required";
  const auto result = read_agent_call_result(parse(R"({"text":"t","isError":true,"other":1})"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::to_string(agent_call_result_value(*result)), R"({"text":"t","isError":true})");
}

// Whatever the app writes as an error, the MCP side reads back whole.
TEST(AgentRecords, ErrorsReadBackAsTheyWereWritten) {
  // The optional parts are filled with distinct values, so that a field lost or swapped on the way
  // shows up in the final comparison.
  ErrorDto error = ErrorDto::make("hostKey", "The host key changed");
  error.hint = "h";
  error.host_key = HostKeyDto{"db.example", 2222, "ssh-ed25519", "SHA256:new", {"SHA256:old"}};
  error.failure = FailureDto{"Could not connect", "m", std::nullopt, FailureField::SshKey, true};
  error.unsaved = UnsavedDto{1, 2, 3, 4, "s", "c", StagedWorkDto{5, 6, 7}};
  error.line = 12;
  // The error goes through the full envelope and its text, not just through its own writer, so the
  // nesting inside a reply is covered too.
  const std::string reply = write_reply_envelope(ReplyRecord::failure(9, error));
  const auto read = read_relay_reply(parse(reply));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->error.has_value());
  EXPECT_EQ(*read->error, error);

  const auto plain = read_error_dto(parse(R"({"kind":"badRequest","message":"m","hint":null})"));
  ASSERT_TRUE(plain.has_value());
  // A null hint and the missing optional keys give the same record as the plain factory does.
  EXPECT_EQ(*plain, ErrorDto::bad_request("m"));
  // A bad optional part is not skipped: a negative line fails the whole error, as does the
  // malformed failure object below.
  EXPECT_FALSE(read_error_dto(parse(R"({"kind":"other","message":"m","line":-1})")).has_value());
  EXPECT_FALSE(read_error_dto(parse(R"({"kind":"other","message":"m","failure":{"title":"t","field":"port"}})"))
                   .has_value());
}

TEST(AgentRecords, StartedNoticeIsTheRequestIdAlone) {
  // This is the largest 64-bit unsigned id. A detour through a double would round it, so the exact
  // digits matter.
  EXPECT_EQ(started_notice_text(18446744073709551615ull), R"({"started":18446744073709551615})");
}

}  // namespace
}  // namespace vesk::server
