// The "mcp" role: an MCP server for one agent client on standard input and
// output. Standard output carries nothing but MCP; standard error gets only
// the role's own three lines.

#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "base/async/timeout.h"
#include "base/fs/write_all.h"
#include "base/text/visible_controls.h"
#include "base/text/random_uuid.h"
#include "server/entry/roles.h"
#include "server/mcp/agent_message_limit.h"
#include "server/mcp/mcp_server.h"
#include "server/mcp/relay_state.h"
#include "server/mcp/stdin_lines.h"
#include "server/mcp/tool_catalog.h"
#include "server/startup/data_folder.h"

namespace vesk::server {

namespace {

// How long the end of the role may take before the process exits anyway.
constexpr std::chrono::seconds ending_limit{3};

void report(const std::string& text) {
  base::write_all(STDERR_FILENO, "vesk-server mcp: " + base::visible_controls(text) + "\n");
}

base::Async<void> end_session(McpConnection& connection, std::shared_ptr<RelayState> state) {
  auto winding = connection.wind_down();
  co_await std::move(winding);
  auto ending = end_relay(std::move(state));
  co_await std::move(ending);
}

}  // namespace

base::Async<int> run_mcp_stdio() {
  // Checked before anything is read from the folder: "mcp.json" there says
  // where the app listens and with which token.
  auto folder = data_dir_path();
  if (!folder) {
    report(folder.error());
    co_return 1;
  }
  auto state = make_relay_state(std::move(*folder), base::new_random_uuid());
  auto server = std::make_shared<McpServer>(McpServer{state, build_tool_catalog(state)});
  auto executor = co_await boost::asio::this_coro::executor;
  // A line longer than the app reads could never be relayed.
  auto backlog = std::make_shared<StdioBacklog>();
  StdinLines input(STDIN_FILENO, backlog, agent_socket_max_message);
  McpConnection connection(server, input.lines(), STDOUT_FILENO, executor, backlog);

  auto starting = connection.start();
  auto started = co_await std::move(starting);
  if (!started) {
    report("the client did not start a session: " + started.error());
    auto winding = connection.wind_down();
    co_await base::with_timeout(ending_limit, std::move(winding));
    co_return 0;
  }
  try {
    auto serving = connection.serve();
    co_await std::move(serving);
  } catch (const std::exception& e) {
    report(e.what());
  }
  auto ending = end_session(connection, state);
  auto ended = co_await base::with_timeout(ending_limit, std::move(ending));
  if (!ended) {
    report("ending the session took longer than " + std::to_string(ending_limit.count()) + " s, exiting");
  }
  co_return 0;
}

}  // namespace vesk::server
