/*
 * Joins the saved tunnels with the statuses the tunnel service reports, and builds the shell
 * command and the assistant prompt for importing more. tunnel_snapshot does the waiting steps in
 * order: catalog, service status, path of the running program; the first failure ends it and is
 * returned. The other functions work on what they are given, apart from the link lookups behind
 * the command line. That command line is built once and goes into both the prompt and the CLI
 * example, so the two name the same program and data folder.
 */
#include "server/tunnel/tunnel_list.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "base/fs/same_path.h"
#include "base/runtime/run_blocking.h"
#include "base/text/utf8.h"
#include "engine/store/store.h"
#include "server/startup/data_folder.h"
#include "server/tunnel/tunnel_service_client.h"

namespace vesk::server {

namespace fs = std::filesystem;

namespace {

// The installed command-line tool that the command line names: a test run
// may point at its own folder.
fs::path cli_tool_path() {
  // VESK_CLI_DIR counts only while VESK_E2E is exactly "1"; otherwise the fixed install path is
  // used. With both set, VESK_CLI_DIR=/tmp/t gives /tmp/t/vesk.
  const char* e2e = std::getenv("VESK_E2E");
  if (e2e == nullptr || std::string_view(e2e) != "1") return "/usr/local/bin/vesk";
  const char* folder = std::getenv("VESK_CLI_DIR");
  return fs::path(folder != nullptr ? folder : "/usr/local/bin") / "vesk";
}

// Every link and "." or ".." resolved; none when any step fails.
std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// The store is held by value here and in the lambda, so it stays alive during the blocking call.
// An exception ends in the same text as a missing store, while an error that load_tunnel_catalog
// returns is passed on unchanged.
base::Async<core::Result<TunnelCatalog>> read_catalog(std::shared_ptr<engine::Store> store) {
  // An engine made for one purpose (a benchmark, a tool) may have no store:
  // there are no saved tunnels to read then.
  if (!store) co_return core::fail(core::VeskError::other("Could not read the tunnels"));
  try {
    auto call = [store] { return load_tunnel_catalog(*store); };
    auto loaded = co_await base::run_blocking(std::move(call));
    co_return loaded;
  } catch (const std::exception&) {
    co_return core::fail(core::VeskError::other("Could not read the tunnels"));
  }
}

}  // namespace

std::string shell_quote(std::string_view text) {
  const std::string valid = base::to_valid_utf8(text);
  std::string quoted = "'";
  for (const char c : valid) {
    // A single-quoted shell string has no escapes, so the quote is closed, an escaped quote added
    // and a new one opened: it's becomes 'it'\''s'. Empty text gives '', which is still one
    // argument.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string tunnel_import_command_line(const fs::path& executable, std::string_view data_folder,
                                       const fs::path& default_data_folder, const fs::path& tool_path) {
  std::string word = shell_quote(executable.native());
  std::error_code error;
  // Fails when the tool path is missing or is a regular file, and the quoted path then stays. A
  // link to ../lib/vesk in /usr/local/bin is looked up as /usr/local/bin/../lib/vesk.
  const fs::path target = fs::read_symlink(tool_path, error);
  if (!error) {
    // A relative target is relative to the link's own folder, where the
    // shell will find it.
    const fs::path linked = target.is_absolute() ? target : tool_path.parent_path() / target;
    const auto tool = real_path(linked);
    const auto running = real_path(executable);
    // Both paths are fully resolved before they are compared, so further links on either side do
    // not hide a match.
    if (tool && running && base::same_path(*tool, *running)) word = "vesk";
  }
  std::string line = word + " tunnel import";
  if (!base::same_path(fs::path(data_folder), default_data_folder)) {
    line += " --data-dir " + shell_quote(data_folder);
  }
  return line;
}

std::string tunnel_setup_prompt(std::string_view import_command) {
  const std::string import = std::string(import_command) + " --file <path>";
  std::string prompt;
  prompt += "Help me prepare and import my database tunnels into VESK.\n";
  prompt +=
      "Inspect existing tunnel scripts, project documentation and non-secret AWS profile settings read-only. Do not "
      "read credential files, private keys or the keychain. Do not install software, sign in, open a tunnel, contact "
      "AWS, or modify project or AWS configuration files.\n";
  prompt +=
      "Use verified values only. Ask me for missing details or a working tunnel command. Do not guess. This import "
      "supports AWS SSM port forwarding.\n";
  prompt += "Prepare a temporary JSON file with this shape:\n";
  // The sample must keep the exact keys that read_tunnel_import accepts, two at the top and eight
  // per tunnel. That reader is strict, so a key added, dropped or renamed on one side alone makes
  // files written from this prompt fail to import.
  prompt +=
      R"({"version":1,"tunnels":[{"provider":"aws-ssm","name":"<name>","profile":"<AWS profile>","region":"<region>",)"
      R"("target":"<managed instance>","host":"<database host>","remotePort":5432,"localPort":15432}]})"
      "\n";
  prompt +=
      "Replace all placeholders and example ports with verified values. Names and local ports must be distinct. Do "
      "not include passwords, tokens, access keys, private keys or database credentials.\n";
  prompt += "Validate with:\n";
  prompt += import + " --dry-run --json\n";
  prompt += "Then import with:\n";
  prompt += import + " --json\n";
  prompt +=
      "Replace <path> with the actual temporary file path. Read the CLI result and report added, updated and "
      "unchanged tunnels. If it fails, report the error and never claim success. Do not ask me to paste the response "
      "into VESK. The app discovers saved tunnels automatically, also when reopened. Do not connect or sign in. "
      "Delete the temporary file after a successful import. If this CLI is unavailable, provide the JSON as a manual "
      "fallback.\n";
  return prompt;
}

TunnelSnapshotResult build_tunnel_snapshot(const TunnelCatalog& catalog, const ServiceReply& reply,
                                           std::string_view import_command) {
  TunnelSnapshotResult result;
  result.revision = static_cast<std::uint64_t>(catalog.revision);
  result.service_running = reply.running;
  result.items.reserve(catalog.tunnels.size());
  for (const SavedTunnel& entry : catalog.tunnels) {
    // The values go in by position and most neighbours are strings, so swapping two of them, such
    // as target and host, would still compile. The service part starts empty and stays so for a
    // tunnel the service did not report.
    TunnelItemDto item{entry.id,
                       entry.config.name,
                       entry.config.profile,
                       entry.config.region,
                       entry.config.target,
                       entry.config.host,
                       entry.config.remote_port,
                       entry.config.local_port,
                       std::nullopt};
    for (const TunnelStatus& status : reply.items) {
      if (status.id != entry.id) continue;
      item.service =
          TunnelServiceStatus{status.state, status.error, status.needs_sign_in, status.note, status.can_use_outside};
      break;
    }
    result.items.push_back(std::move(item));
  }
  result.setup_prompt = tunnel_setup_prompt(import_command);
  result.cli_command = std::string(import_command) + " --file setup.json";
  return result;
}

base::Async<core::Result<TunnelSnapshotResult>> tunnel_snapshot(engine::EngineContext engine) {
  // read_catalog fails on a null store, so the use of engine->store further down is reached only
  // when there is one.
  auto catalog = co_await read_catalog(engine->store);
  if (!catalog) co_return std::unexpected(std::move(catalog.error()));
  fs::path data_folder = engine->store->path().parent_path();
  // A store path without a folder part, such as a.db, has an empty parent; "." names that same
  // folder in a form that can be passed on and quoted.
  if (data_folder.empty()) data_folder = ".";
  auto reply = co_await tunnel_service_call(data_folder, "status", std::nullopt, false);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto executable = running_executable();
  if (!executable) co_return core::fail(core::VeskError::other(std::move(executable.error())));
  const fs::path default_folder = application_support_folder(read_folder_environment()) / "VESK";
  const std::string command =
      tunnel_import_command_line(*executable, data_folder.native(), default_folder, cli_tool_path());
  co_return build_tunnel_snapshot(*catalog, *reply, command);
}

}  // namespace vesk::server
