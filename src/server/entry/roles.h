#pragma once
// The bodies of the program's roles. Each lives with its own subsystem; the
// entry only chooses among them.

#include <expected>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "server/entry/top_level_error.h"

namespace vesk::server {

using CommandArgs = std::vector<std::string>;

// Command roles answer their exit code.
base::Async<int> run_connection_cli(CommandArgs args);
base::Async<int> tunnel_cli_main(CommandArgs args);
base::Async<int> run_ssm_cli(CommandArgs args);

// Server roles read the process arguments themselves. The MCP role answers
// its exit code: 1 when it could not start on its data folder.
base::Async<int> run_mcp_stdio();
base::Async<std::expected<void, TopLevelError>> run_server();

// The process arguments as the entry received them, for the server roles.
const std::vector<std::string>& process_arguments();

}  // namespace vesk::server
