/*
 * Starts the app through the macOS launcher and reports a failure as text, none meaning success.
 * launch_app checks the data folder first, then builds the command from the path of its own
 * executable and awaits the launcher. Success says that the launcher ended well, not that the app
 * is ready to answer.
 */
#include "server/mcp/app_launch.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/fs/same_path.h"
#include "base/process/run_child.h"
#include "server/startup/data_folder.h"
#include "server/tunnel/tunnel_service_client.h"

namespace vesk::server {

namespace {

constexpr std::string_view macos_launcher = "/usr/bin/open";
constexpr std::string_view bundle_id = "com.vesk.app";
constexpr std::chrono::seconds launch_limit{5};
constexpr std::string_view other_profile =
    "automatic launch is only available for the default profile; start VESK with this request's profile manually";

}  // namespace

// Three steps up from /Applications/VESK.app/Contents/MacOS/vesk give /Applications/VESK.app, so
// that very bundle is opened. From /usr/local/bin/vesk they give /usr, and the bundle id is used.
LaunchCommand launch_command_for(const std::filesystem::path& executable, std::string program) {
  // <bundle>.app/Contents/MacOS/<executable>
  const std::filesystem::path bundle = executable.parent_path().parent_path().parent_path();
  const std::string name = bundle.filename().string();
  // The length test turns down a folder called just ".app".
  if (name.size() > 4 && name.ends_with(".app")) {
    return LaunchCommand{std::move(program), {"-a", bundle.string()}};
  }
  return LaunchCommand{std::move(program), {"-b", std::string(bundle_id)}};
}

std::string launcher_program() {
  const char* e2e = std::getenv("VESK_E2E");
  const char* chosen = std::getenv("VESK_LAUNCHER");
  // Both variables must agree: with VESK_E2E set to "true", or VESK_LAUNCHER empty, the standard
  // launcher is used.
  if (e2e != nullptr && std::string_view(e2e) == "1" && chosen != nullptr && *chosen != '\0') return chosen;
  return std::string(macos_launcher);
}

std::optional<std::string> default_profile_refusal(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& default_dir) {
  std::error_code error;
  // canonical follows symbolic links and needs an existing path, so a link to the default folder
  // is accepted, while a folder not yet created is refused.
  const std::filesystem::path used = std::filesystem::canonical(data_dir, error);
  if (error) return std::string(other_profile);
  const std::filesystem::path standard = std::filesystem::canonical(default_dir, error);
  if (error || !base::same_path(used, standard)) return std::string(other_profile);
  return std::nullopt;
}

std::string exit_status_text(const base::ExitStatus& status) {
  if (status.signal == 0) return "exit status: " + std::to_string(status.code);
  std::string text = "signal: " + std::to_string(status.signal);
  // sigabbrev_np gives "KILL" without the prefix, or null for a number it does not know; the text
  // then ends after the number.
  if (const char* name = sigabbrev_np(status.signal)) text += " (SIG" + std::string(name) + ")";
  return text;
}

base::Async<std::optional<std::string>> launch_app(std::filesystem::path data_dir) {
  const std::filesystem::path default_dir = application_support_folder(read_folder_environment()) / "VESK";
  if (auto refusal = default_profile_refusal(data_dir, default_dir)) co_return refusal;
  auto executable = running_executable();
  if (!executable) co_return std::move(executable.error());
  const LaunchCommand launch = launch_command_for(*executable, launcher_program());
  base::ChildCommand command;
  command.program = launch.program;
  command.args = launch.args;
  // The launcher's output is discarded so that it cannot mix into this process's own streams.
  command.out = base::ChildStream::Null;
  command.err = base::ChildStream::Null;
  auto running = base::run_child(std::move(command), launch_limit);
  const base::ChildRunResult ran = co_await std::move(running);
  // No result means the launcher could not be run to its end; a non-zero exit or a signal is
  // handled after this.
  if (!ran) {
    if (ran.error().kind == base::ChildRunError::Kind::Deadline) co_return std::string("the macOS launcher timed out");
    co_return ran.error().code.message();
  }
  if (!ran->status.success()) co_return "the macOS launcher exited with " + exit_status_text(ran->status);
  co_return std::nullopt;
}

}  // namespace vesk::server
