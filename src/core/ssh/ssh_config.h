#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bridge/core_config.h"

namespace vesk::core {

// One Host block of an OpenSSH client configuration file. The first block of
// a parsed file is the global one, pattern "*", holding what comes before
// the first Host line.
struct SshConfigBlock {
  std::vector<std::string> patterns;
  std::vector<std::pair<std::string, std::string>> settings;  // keyword lower-cased, value; file order
};

// What the configuration says about one name.
struct SshHostEntry {
  std::string alias;
  std::string host_name;  // the name itself when no HostName applies
  std::vector<std::string> identity_files;
  std::optional<std::string> user;
  std::optional<std::string> proxy_jump;  // as written
  std::optional<std::uint16_t> port;
  friend bool operator==(const SshHostEntry&, const SshHostEntry&) = default;
};

// Host blocks with their patterns; lines from a Match line up to the next
// Host line are dropped; Include lines are kept but never followed.
std::vector<SshConfigBlock> parse_ssh_config(std::string_view text);

// Wildcard match of the whole name, ASCII letters without regard to case.
bool ssh_pattern_matches(std::string_view pattern, std::string_view name);

// The first value wins, except IdentityFile, whose values accumulate.
SshHostEntry resolve_ssh_host(const std::vector<SshConfigBlock>& blocks, std::string_view name);

// The entry for a name the file defines as a host alias (a block that
// applies to it and names at least one literal host); nothing for a name
// reached only through wildcards, or for a file that cannot be read.
std::optional<SshHostEntry> find_ssh_host(const std::filesystem::path& file, std::string_view name);

// Every literal host alias of the file, once each, in file order, resolved.
std::vector<SshHostEntry> read_ssh_config_hosts(const std::filesystem::path& file);

// The host list offered to the owner: "config" beside the extra known_hosts
// file when the core has one, else ~/.ssh/config; empty without HOME.
std::vector<SshHostEntry> list_ssh_config_hosts(const CoreConfig& config);

// The configuration file that connections resolve their SSH settings
// against: "config" beside the extra known_hosts file, or none, so that
// without an extra file connections never read the owner's configuration.
std::optional<std::filesystem::path> ssh_config_path(const CoreConfig& config);

// A decimal port from 0 to 65535 with an optional leading "+".
std::optional<std::uint16_t> parse_ssh_port(std::string_view text);

}  // namespace vesk::core
