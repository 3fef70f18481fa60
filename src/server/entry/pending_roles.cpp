// Roles whose subsystems are not built yet answer with one clear line and
// exit code 1, so a caller never mistakes them for success.

#include <unistd.h>

#include <string>

#include "server/entry/roles.h"
#include "server/startup/data_folder.h"
#include "server/tunnel/tunnel_daemon.h"

namespace vesk::server {

namespace {

void report_missing(std::string_view what) {
  const std::string line = "vesk: " + std::string(what) + " is not available in this build\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

// Only the service itself ("daemon") is served yet; every other word of the
// tunnel command keeps the refusal.
base::Async<int> tunnel_cli_main(CommandArgs args) {
  if (args.empty() || args.front() != "daemon") {
    report_missing("the tunnel command");
    co_return 1;
  }
  auto served = co_await run_tunnel_daemon(data_dir_path(args, read_folder_environment()));
  if (served) co_return 0;
  const std::string line = served.error().message + "\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  co_return 1;
}

}  // namespace vesk::server
