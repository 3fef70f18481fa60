#pragma once
// Opening the app for a call that needs the owner's approval while the app
// is closed. Only the default profile is launched: the app would open there
// whatever folder this process uses.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "base/process/child_process.h"

namespace vesk::server {

struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// "-a" and the bundle when `executable` lies at <name>.app/Contents/MacOS,
// else "-b" and the bundle id. `program` is the launcher to run.
LaunchCommand launch_command_for(const std::filesystem::path& executable, std::string program);

// "/usr/bin/open"; tests name their own with VESK_LAUNCHER when VESK_E2E is "1".
std::string launcher_program();

// Why the app cannot be launched for `data_dir`, or none when it is the
// default data folder (both made canonical).
std::optional<std::string> default_profile_refusal(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& default_dir);

// "exit status: 3", or "signal: 9 (SIGKILL)".
std::string exit_status_text(const base::ExitStatus& status);

// Runs the launcher for `data_dir` within 5 s; none, or the reason it failed.
base::Async<std::optional<std::string>> launch_app(std::filesystem::path data_dir);

}  // namespace vesk::server
