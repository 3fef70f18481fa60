// The MCP connection with scripted tool handlers: calls side by side,
// cancel notices, notifications from a call, and the end of the input.

#include "server/mcp/mcp_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/async/task.h"
#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/runtime/runtime.h"

namespace vesk::server {
namespace {

namespace json = base::json;

// By agent tool variant: run_write (4) waits for its cancel; explain_query
// (6) sends a notification first; run_query (3) fails to read its
// arguments; fetch_rows (5) fails otherwise; get_saved_query (11) names
// the client; the rest answer at once with the arguments they got.
base::Async<ToolCallAnswer> scripted_tool(std::shared_ptr<RelayState>, std::size_t tool, json::Value arguments,
                                          McpRequestContext context) {
  switch (tool) {
    case 4:
      // Suspends this call alone until its own cancel handle fires, so a test can keep it open
      // while other lines are served.
      co_await context.cancel.cancelled();
      co_return ToolResult{"Cancelled.", true};
    case 6: {
      json::Object progress;
      // Without a progressToken in an object _meta, a default Value takes its place, so the notice
      // still has the member.
      progress.set("progressToken", context.meta.is_object() && context.meta.as_object().find("progressToken")
                                        ? *context.meta.as_object().find("progressToken")
                                        : json::Value());
      progress.set("progress", 1);
      // Sent before the co_return, so the client reads the notice ahead of the call's answer.
      context.notify("notifications/progress", json::Value(std::move(progress)));
      co_return ToolResult{"explained", false};
    }
    case 3:
      co_return std::unexpected(JsonRpcError{-32602, "failed to deserialize parameters: missing field `sql`"});
    case 5:
      co_return std::unexpected(JsonRpcError{-32603, "the relay failed"});
    case 11: {
      // Two things may be absent: the client info pointer and the name inside it. Either way the
      // answer is "no client" and no null pointer is read.
      const json::Value* name = context.client_info ? context.client_info->as_object().find("name") : nullptr;
      co_return ToolResult{name != nullptr ? std::string(name->as_string()) : std::string("no client"), false};
    }
    default:
      co_return ToolResult{json::to_string(arguments), false};
  }
}

// Runs one connection on the runtime while the test plays the client: lines go in through a
// channel and answers come back through a pipe. The session task borrows lines_ and the pipe's
// write end, so it has to end before the fixture lets go of them.
class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    out_read_ = fds[0];
    out_write_ = fds[1];
    auto [tx, rx] = base::unbounded_channel<ClientLine>();
    input_ = std::move(tx);
    lines_ = std::move(rx);
    // The catalog is built with scripted_tool as its handler, so the answers come from the script
    // above and the data folder need not exist.
    auto state = make_relay_state("/nonexistent", "session");
    server_ = std::make_shared<McpServer>(McpServer{state, build_tool_catalog(state, &scripted_tool)});
    session_ = base::spawn(runtime_.executor(), serve(server_, lines_, out_write_, runtime_.executor()));
  }

  // The order matters: ending the input lets the session finish, the join waits for it, and then
  // the pipe is closed, so the session never writes to a closed descriptor. A test that joined
  // already has moved the handle out, hence the check.
  void TearDown() override {
    end_input();
    if (session_) std::move(session_).join_blocking();
    ::close(out_read_);
    ::close(out_write_);
  }

  // The receiver comes by reference and is not copied into the coroutine's frame, so the fixture's
  // lines_ must outlive the session. The server is held by shared pointer instead.
  static base::Async<void> serve(std::shared_ptr<const McpServer> server, base::UnboundedReceiver<ClientLine>& lines,
                                 int out, boost::asio::any_io_executor executor) {
    McpConnection connection(std::move(server), lines, out, executor);
    auto starting = connection.start();
    auto started = co_await std::move(starting);
    // EXPECT and not ASSERT, because a fatal assertion uses a plain return, which a coroutine
    // cannot contain.
    EXPECT_TRUE(started.has_value());
    co_await connection.serve();
    co_await connection.wind_down();
  }

  void send(const std::string& line) { input_.send(ClientLine{line, false, {}}); }
  // The fixture holds the one sender, so replacing it with an empty one closes the channel. Doing
  // it again in TearDown changes nothing.
  void end_input() { input_ = base::UnboundedSender<ClientLine>(); }

  // The next line written, or none within a few seconds.
  std::optional<std::string> read_line() {
    // One read may bring part of a line or several lines. Whatever follows the first line feed
    // stays in pending_ for the next call, so the buffer is searched before the pipe is polled.
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd ready{out_read_, POLLIN, 0};
      // The limit applies to one wait, not to the whole line. The fixture keeps the write end
      // open, so silence shows up as this timeout and not as the end of the pipe.
      if (::poll(&ready, 1, 5000) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(out_read_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void start() {
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"claude-code","version":"2"}}})");
    const auto answer = read_line();
    ASSERT_TRUE(answer.has_value());
    // Compares the start of the answer up to the protocol version; what follows in the result is
    // left open.
    EXPECT_TRUE(answer->starts_with(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18",)")) << *answer;
  }

  // The id is pasted in as raw JSON: 1 gives a number and "w2" with its quotes gives a string. The
  // extra text lands inside params after the name, so it has to begin with a comma.
  static std::string call(const std::string& id, const std::string& tool, const std::string& extra = "") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool + "\"" + extra +
           "}}";
  }
  // The text is pasted between quotes unescaped, so a caller whose text holds quotes must pass
  // them already escaped, as the search_history case does.
  static std::string result(const std::string& id, const std::string& text, bool error) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":")" + text +
           R"("}],"isError":)" + (error ? "true" : "false") + "}}";
  }

  base::Runtime runtime_;
  int out_read_ = -1;
  int out_write_ = -1;
  std::string pending_;
  base::UnboundedSender<ClientLine> input_;
  base::UnboundedReceiver<ClientLine> lines_;
  std::shared_ptr<McpServer> server_;
  base::JoinHandle<void> session_;
};

TEST_F(McpServerTest, ACancelNoticeReachesOnlyTheRequestItNames) {
  start();
  send(call("1", "run_write"));
  send(call("\"w2\"", "run_write"));
  send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":3,"result":{}})") << "a waiting call holds nothing up";
  send(call("4", "list_connections"));
  EXPECT_EQ(read_line(), result("4", "{}", false)) << "absent arguments are an empty object";
  // None of these names a running call. The string "1" is not the number 1, so if ids were
  // compared by their text alone, call 1 would be cancelled here and its answer below would be
  // missing.
  for (const std::string id : {"\"1\"", "7", "\"x\"", "{}"}) {
    send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}");
  }
  // A call the client cancelled is not answered: the next line is the
  // end's answer to the one call it did not cancel, which none of the
  // notices above named.
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w2","reason":"user"}})");
  end_input();
  EXPECT_EQ(read_line(), result("1", "Cancelled.", true));
  std::move(session_).join_blocking();
  // An answer to "w2" would turn up here. Finding none takes the full five seconds of the poll.
  EXPECT_EQ(read_line(), std::nullopt);
}

TEST_F(McpServerTest, HandlerOutcomesBecomeTheirAnswers) {
  start();
  struct Case {
    std::string line;
    std::string answer;
  };
  // Unreadable arguments (-32602 with the prefix) come back as a result with isError true, while
  // -32603 stays a JSON-RPC error. The last two lines are refused for their shape: arguments that
  // are an array, and a call without a name.
  const Case cases[] = {
      {call("1", "run_query", R"(,"arguments":{"connection":"c"})"),
       result("1", "failed to deserialize parameters: missing field `sql`", true)},
      {call("2", "fetch_rows", R"(,"arguments":{})"),
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"the relay failed"}})"},
      {call("3", "get_saved_query", R"(,"arguments":{"id":"q"})"), result("3", "claude-code", false)},
      {call("4", "search_history", R"(,"arguments":{"text":"x"})"), result("4", R"({\"text\":\"x\"})", false)},
      {call("5", "search_history", R"(,"arguments":[1])"),
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"tools/call arguments must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tools/call needs the tool's name"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    send(c.line);
    EXPECT_EQ(read_line(), c.answer);
  }
  send(call("7", "explain_query", R"(,"arguments":{},"_meta":{"progressToken":"p7"})"));
  EXPECT_EQ(read_line(),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"p7","progress":1}})");
  EXPECT_EQ(read_line(), result("7", "explained", false));
}

TEST_F(McpServerTest, TheEndOfTheInputCancelsTheCallsStillRunningAndWritesTheirAnswers) {
  start();
  send(call("8", "run_write"));
  // The ping's answer proves the connection has read past the call before it, so the input ends
  // with call 8 already taken in.
  send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
  end_input();
  EXPECT_EQ(read_line(), result("8", "Cancelled.", true));
  std::move(session_).join_blocking();
}

}  // namespace
}  // namespace vesk::server
