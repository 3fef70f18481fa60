/*
 * Tests what happens to a tool call before it gets hold of the relay: how the client's name is
 * settled, which progress tokens are accepted, and how a call behaves while it waits for the lock.
 * The first two are tables over parsed JSON. The last runs run_tool_call on a runtime with the
 * lock held by the test and collects its notices through a channel.
 */
#include "server/mcp/tool_call_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/runtime/runtime.h"

namespace vesk::server {
namespace {

using namespace std::chrono_literals;
namespace json = base::json;

// Dereferences without a check, so the text must be valid JSON.
json::Value parsed(const char* text) { return *json::parse(text); }

TEST(ToolCallPath, TheClientIsNamedByTheRequestFirstThenByItsStart) {
  struct Case {
    const char* meta;
    const char* initialize;  // null: the session gave none
    const char* name;
  };
  // Client info in the request's meta wins over the one from initialize even when its name is
  // empty, which gives "MCP client" and no fallback. Trimming also removes a no-break space. The
  // match with "claude-code" is by exact case, so "Claude-code" stays as it is.
  const Case cases[] = {
      {"null", R"({"name":"claude-code"})", "Claude Code"},
      {"null", R"({"name":" \u00a0claude-code\t"})", "Claude Code"},
      {"null", R"({"name":"Claude-code"})", "Claude-code"},
      {"null", R"({"name":"  cursor  "})", "cursor"},
      {"null", R"({"name":"   "})", "MCP client"},
      {"null", R"({"version":"1"})", "MCP client"},
      {"null", nullptr, "MCP client"},
      {R"({"io.modelcontextprotocol/clientInfo":{"name":"zed"}})", R"({"name":"claude-code"})", "zed"},
      {R"({"io.modelcontextprotocol/clientInfo":{"name":""}})", R"({"name":"claude-code"})", "MCP client"},
      {R"({"progressToken":1})", R"({"name":"claude-code"})", "Claude Code"},
  };
  for (const Case& c : cases) {
    const json::Value initialize = c.initialize ? parsed(c.initialize) : json::Value();
    EXPECT_EQ(settle_client_name(parsed(c.meta), c.initialize ? &initialize : nullptr), c.name) << c.meta;
  }
}

TEST(ToolCallPath, OnlyStringsAndSixtyFourBitIntegersAreProgressTokens) {
  struct Case {
    const char* meta;
    const char* token;  // null: none
  };
  // The smallest signed 64-bit integer passes, and 9223372036854775808, one above the largest,
  // does not. 1e3 is refused although its value is whole, so the way a number is written counts
  // too.
  const Case cases[] = {
      {R"({"progressToken":"abc"})", R"("abc")"},
      {R"({"progressToken":-9223372036854775808})", "-9223372036854775808"},
      {R"({"progressToken":9223372036854775808})", nullptr},
      {R"({"progressToken":1.5})", nullptr},
      {R"({"progressToken":1e3})", nullptr},
      {R"({"progressToken":{"a":1}})", nullptr},
      {R"({"progressToken":null})", nullptr},
      {R"({})", nullptr},
      {"null", nullptr},
  };
  for (const Case& c : cases) {
    const auto token = progress_token(parsed(c.meta));
    if (c.token == nullptr) {
      EXPECT_FALSE(token.has_value()) << c.meta;
    } else {
      ASSERT_TRUE(token.has_value()) << c.meta;
      EXPECT_EQ(json::to_string(*token), c.token);
    }
  }
}

// A call behind another that holds the relay lock sends its progress all the
// same, counted from 1, and a cancel while it waits answers "Cancelled.".
TEST(ToolCallPath, AWaitingCallReportsProgressAndACancelBeforeItsStartSaysSo) {
  base::Runtime runtime;
  RelayTimes times;
  times.progress_interval = 5ms;
  const auto state = make_relay_state("/nowhere", "s", times);
  // A marker: if the waiting call wrote its own client name without the lock, the last check would
  // see it.
  state->fields.client_name = "the caller before";
  runtime.block_on([](std::shared_ptr<RelayState> state) -> base::Async<void> {
    // Held until the coroutine ends, so the call cannot reach the relay at any point of the test.
    auto held = co_await state->lock.lock();
    auto [notices, received] = base::unbounded_channel<std::string>();
    McpRequestContext context;
    context.meta = parsed(R"({"progressToken":"tok"})");
    context.notify = [notices = notices](std::string_view method, json::Value params) {
      notices.send(std::string(method) + " " + json::to_string(params));
    };
    // Shares its state with the handle in the context given to the call, so cancelling here
    // reaches the call.
    const base::CancelHandle cancel = context.cancel;
    auto executor = co_await boost::asio::this_coro::executor;
    auto call = base::spawn(executor, run_tool_call(state, context, engine::agent_tool::ListConnections{}));
    // Three notices in a row show that progress repeats and counts up while the call is still
    // waiting.
    for (int n = 1; n <= 3; ++n) {
      auto notice = co_await received.recv();
      EXPECT_EQ(notice, "notifications/progress {\"progressToken\":\"tok\",\"progress\":" + std::to_string(n) +
                            ",\"message\":\"Waiting for the owner in VESK\"}");
    }
    cancel.cancel();
    auto result = co_await std::move(call).join();
    EXPECT_TRUE(result.has_value());
    if (result) { EXPECT_EQ(*result, (ToolResult{"Cancelled.", true})); }
    EXPECT_EQ(state->fields.client_name, "the caller before") << "the call never reached the relay";
  }(state));
}

}  // namespace
}  // namespace vesk::server
