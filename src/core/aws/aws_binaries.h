#pragma once
// Where the `aws` tool and the Session Manager plugin are installed.

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::core {

// One found tool.
struct AwsTool {
  std::filesystem::path path;
  // Filled only by probe_aws_tool_versions.
  std::optional<std::string> version;

  friend bool operator==(const AwsTool&, const AwsTool&) = default;
};

struct AwsBinaries {
  std::optional<AwsTool> aws;
  std::optional<AwsTool> plugin;  // "session-manager-plugin"

  friend bool operator==(const AwsBinaries&, const AwsBinaries&) = default;
};

// Looks in VESK_AWS_BIN_DIR (only when VESK_E2E is "1"), then every entry of
// PATH (an empty entry is the working folder), then the usual install
// folders. A candidate counts when it is a regular file, links followed, with
// an execute bit. Nothing is cached, so a tool installed while the app runs
// is found by the next operation. Reads only the environment and file
// metadata, so async code may call it directly.
AwsBinaries find_aws_binaries();

}  // namespace vesk::core
