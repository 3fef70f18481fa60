#pragma once

#include <filesystem>
#include <optional>

namespace vesk::core {

// What the core is given at start and keeps for its whole life.
struct CoreConfig {
  // The app's own file of trusted SSH host keys, "known_hosts" in the data
  // folder; empty when the process has no data folder. The only known_hosts
  // file the app writes.
  std::filesystem::path known_hosts_path;
  // A second known_hosts file of the owner's, read but never written. When
  // set, the SSH client configuration "config" beside it is read as well.
  std::optional<std::filesystem::path> extra_known_hosts_path;
};

}  // namespace vesk::core
