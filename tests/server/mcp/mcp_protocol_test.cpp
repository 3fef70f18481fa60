/*
 * Checks two protocol helpers against fixed expectations: the length and paragraph breaks of the
 * instruction text, and which JSON-RPC errors params_error_to_tool_result turns into tool results.
 */
#include "server/mcp/mcp_protocol.h"

#include <gtest/gtest.h>

namespace vesk::server {
namespace {

TEST(McpProtocol, InstructionsAreFiveParagraphsWithoutAFinalLineFeed) {
  const std::string_view text = mcp_instructions();
  EXPECT_EQ(text.size(), 1363u);
  EXPECT_NE(text.back(), '\n');
  std::size_t breaks = 0;
  // Resuming two characters past a hit keeps the counted breaks from overlapping; four breaks
  // separate five paragraphs.
  for (std::size_t at = text.find("\n\n"); at != std::string_view::npos; at = text.find("\n\n", at + 2)) ++breaks;
  EXPECT_EQ(breaks, 4u);
}

TEST(McpProtocol, OnlyUnreadableArgumentsBecomeToolResults) {
  struct Case {
    JsonRpcError error;
    ToolCallAnswer answer;
  };
  const std::string unreadable = "failed to deserialize parameters: missing field `sql`";
  // Code and message decide together: -32602 with the prefix up to its colon becomes an error
  // result with the message unchanged. Without the colon, or with -32603, the error comes back as
  // it was.
  const Case cases[] = {
      {{-32602, unreadable}, ToolResult{unreadable, true}},
      {{-32602, "failed to deserialize parameters:"}, ToolResult{"failed to deserialize parameters:", true}},
      {{-32602, "failed to deserialize parameters"}, std::unexpected(JsonRpcError{-32602, "failed to deserialize parameters"})},
      {{-32602, "tool not found"}, std::unexpected(JsonRpcError{-32602, "tool not found"})},
      {{-32603, unreadable}, std::unexpected(JsonRpcError{-32603, unreadable})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message);
    EXPECT_EQ(params_error_to_tool_result(c.error), c.answer);
  }
}

}  // namespace
}  // namespace vesk::server
