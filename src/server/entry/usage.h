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

// Written for "vesk mcp --help" (or "-h", "help").
inline constexpr std::string_view mcp_usage_text =
    "Usage: vesk mcp [--data-dir <dir>]\n"
    "\n"
    "Serves the Model Context Protocol over stdio for an AI agent's client: one JSON-RPC message a line on\n"
    "standard input and output. Calls go to the running app, or to the data folder while the app is closed.\n";

}  // namespace vesk::server
