#pragma once
// The arguments of `vesk ssm`: read without touching any file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::server {

struct SsmCommandOptions {
  std::optional<std::string> command;
  std::optional<std::string> name;  // the second positional word; later ones are ignored
  bool all = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> region;
  std::optional<std::string> profile;
};

// Printed as it stands: every line ends with a line feed.
extern const std::string_view ssm_help_text;

// The options, or the scan's failure message.
std::expected<SsmCommandOptions, std::string> read_ssm_command(const std::vector<std::string>& args);

// No command, "help", "-h" or "--help".
bool is_ssm_help(const SsmCommandOptions& options);

// "ls", "watch", "connect", "restart", "kill", "login".
bool is_ssm_command(std::string_view word);

}  // namespace vesk::server
