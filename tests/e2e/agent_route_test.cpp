// "/agent" on a running app, seen from an MCP process's side of the socket.

#include <gtest/gtest.h>

#include <string>

#include "support/ws_client.h"
#include "ui_server_process.h"

namespace {

using vesk::test::UiServerProcess;
using vesk::test::WsClient;

std::string refusal(std::uint64_t id, const std::string& message) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":{"kind":"badRequest","message":")" + message +
         R"(","hint":null,"detail":null}})";
}

const std::string session = R"("session":{"id":"0f8e2c5e-7d1b-4a4c-9d3e-2b6f1a0c9e47","client":"Claude Code"})";

TEST(AgentRoute, EachFrameGetsItsReply) {
  UiServerProcess server;
  WsClient client(server.port(), "/agent?token=" + server.discovery_token());
  struct Case {
    std::string frame;
    bool binary;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"id":3,"method":"ping"})", false, R"({"id":3,"ok":true,"result":{}})"},
      {R"({"method":"ping","params":[1],"id":18446744073709551615})", false,
       R"({"id":18446744073709551615,"ok":true,"result":{}})"},
      {R"([5,"ping"])", false, R"({"id":5,"ok":true,"result":{}})"},
      {R"({"id":3,"method":"ping"})", true, refusal(0, "Binary frames are not supported; send JSON text")},
      {R"({"method":"ping"})", false, refusal(0, "Not a request: missing field `id`")},
      {R"({"id":-1,"method":"ping"})", false, refusal(0, "Not a request: field `id`: invalid number")},
      {R"({"id":1.5,"method":"ping"})", false, refusal(0, "Not a request: field `id`: invalid number")},
      {R"({"id":6,"id":7,"method":"ping"})", false, refusal(0, "Not a request: duplicate field `id`")},
      {R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})", false, refusal(0, "Not a request: extra data")},
      {R"({"id":8,"method":"listConnections","params":{}})", false, refusal(8, "This route only runs agent tools.")},
      {R"({"id":9,"method":"setAgentAccess","params":{"connectionId":"c","level":"readWrite"}})", false,
       refusal(9, "This route only runs agent tools.")},
      {R"({"id":4,"method":"agentCall","params":{"tool":{"tool":"list_connections"}}})", false,
       refusal(4, "Bad agentCall params: missing field `session`")},
      {R"({"id":10,"method":"agentCall","params":{"session":{"id":"s"},"tool":{"tool":"list_connections"}}})", false,
       refusal(10, "Bad agentCall params: missing field `client`")},
      {R"({"id":11,"method":"agentCall"})", false, refusal(11, "Bad agentCall params: invalid type: null, expected struct AgentCallParams")},
      {R"({"id":5,"method":"agentCall","params":{)" + session + R"(,"tool":{"tool":"drop_database"}}})", false,
       refusal(5, "Not an agent tool: ")},
      {R"({"id":12,"method":"agentCall","params":{)" + session + R"(,"tool":{"tool":"run_query","sql":"SELECT 1"}}})",
       false, refusal(12, "Not an agent tool: ")},
      {R"({"id":13,"method":"agentCall","params":{)" + session +
           R"(,"tool":{"tool":"fetch_rows","result_id":"r1","offset":4294967296}}})",
       false, refusal(13, "Not an agent tool: ")},
      {R"({"id":14,"method":"agentCall","params":{"session":{"id":"a","client":"x","client":"y"},"tool":{"tool":"list_connections","extra":1}}})",
       false,
       R"({"id":14,"ok":true,"result":{"text":"VESK is open.\nNo connections are available to agents. The owner turns them on in VESK's settings.","isError":false}})"},
      {R"({"id":15,"method":"agentCall","params":{)" + session +
           R"(,"tool":{"tool":"list_objects","connection":"a","connection":"b"}}})",
       false, refusal(15, "Not an agent tool: duplicate field `connection`")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    if (c.binary) {
      client.send_binary(c.frame);
    } else {
      client.send_text(c.frame);
    }
    const std::optional<std::string> got = client.read_text();
    ASSERT_TRUE(got.has_value());
    if (c.reply.ends_with(R"(: ","hint":null,"detail":null}})")) {
      // The agent tools' reader words its own account after the prefix.
      const std::string head = c.reply.substr(0, c.reply.size() - std::string(R"(","hint":null,"detail":null}})").size());
      EXPECT_TRUE(got->starts_with(head)) << *got;
      EXPECT_TRUE(got->ends_with(R"(","hint":null,"detail":null}})")) << *got;
      EXPECT_GT(got->size(), c.reply.size()) << *got;
    } else {
      EXPECT_EQ(*got, c.reply);
    }
  }
}

}  // namespace
