#pragma once
// The arguments of `vesk connection`: read and checked without touching any
// file, so every usage error comes before the data folder is opened.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connections/connection_add.h"

namespace vesk::server {

struct ConnectionCommandOptions {
  std::optional<std::string> command;
  std::vector<std::string> arguments;
  // Everything "add" reads; its `url` is filled from the one argument, and
  // its `json` serves "list" and "remove" as well.
  engine::ConnectionAddOptions add;
};

// Printed as it stands: every line ends with a line feed.
extern const std::string_view connection_help_text;

// The options, or the usage error's message. A command of "help" (or none)
// asks for the help text.
std::expected<ConnectionCommandOptions, std::string> read_connection_command(const std::vector<std::string>& args);

// "1" to "65535", one leading "+" allowed; none for anything else.
std::optional<std::uint16_t> parse_cli_port(std::string_view text);

}  // namespace vesk::server
