#pragma once

#include <string_view>

namespace vesk::server {

// Written for no command, "-h", "help" and "--help".
inline constexpr std::string_view usage_text =
    "VESK command line\n"
    "\n"
    "Usage: vesk <command>\n"
    "\n"
    "  connection  Add, list and remove saved connections\n"
    "  tunnel      Import and manage database tunnels\n"
    "  ssm         Manage saved AWS SSM connections\n"
    "  mcp         Start the MCP server over stdio\n"
    "\n"
    "Try: vesk tunnel --help\n"
    "VESK can be open or closed. Open the app once before importing configuration.\n";

}  // namespace vesk::server
