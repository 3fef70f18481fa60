#pragma once
// The MCP server on one client: JSON-RPC 2.0, one message a line. Requests
// run side by side; one writer task is the only one that writes the output,
// so lines never interleave. The server answers initialize, ping,
// tools/list and tools/call itself; notifications/cancelled fires the named
// request's cancel signal; any other method is not found, and a
// notification is never answered.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "server/mcp/relay_state.h"
#include "server/mcp/stdin_lines.h"
#include "server/mcp/tool_catalog.h"

namespace vesk::server {

struct McpServer {
  std::shared_ptr<RelayState> state;
  ToolCatalog catalog;
};

class McpConnection {
 public:
  // `lines` are the client's messages; answers go to `out_fd`, held in
  // `backlog` (when given) until written.
  McpConnection(std::shared_ptr<const McpServer> server, base::UnboundedReceiver<ClientLine>& lines, int out_fd,
                boost::asio::any_io_executor executor, std::shared_ptr<StdioBacklog> backlog = nullptr);
  ~McpConnection();
  McpConnection(const McpConnection&) = delete;
  McpConnection& operator=(const McpConnection&) = delete;

  // The session start: the client's initialize request, answered. The
  // failure says why the session did not start.
  base::Async<std::expected<void, std::string>> start();

  // Serves until the input ends or the output fails.
  base::Async<void> serve();

  // Cancels the requests still running and waits for them, then writes out
  // every answer already given.
  base::Async<void> wind_down();

  struct State;  // shared with the tool call tasks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::server
