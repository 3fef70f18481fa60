// Roles whose subsystems are not built yet answer with one clear line and
// exit code 1, so a caller never mistakes them for success.

#include <unistd.h>

#include <string>

#include "server/entry/roles.h"

namespace vesk::server {

namespace {

void report_missing(std::string_view what) {
  const std::string line = "vesk: " + std::string(what) + " is not available in this build\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

base::Async<int> tunnel_cli_main(CommandArgs) {
  report_missing("the tunnel command");
  co_return 1;
}

base::Async<void> run_mcp_stdio() {
  report_missing("the MCP server");
  // The entry exits 0 after the MCP role whatever it ends with; exit here so
  // that a missing server is not mistaken for a clean run.
  ::_exit(1);
  co_return;
}

}  // namespace vesk::server
