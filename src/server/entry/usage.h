#pragma once

#include <string_view>

namespace vesk::server {

// Written for no command, "-h", "help" and "--help", and under every
// refusal of the UI server's arguments, so it names the server's options.
inline constexpr std::string_view usage_text =
    "VESK command line\n"
    "\n"
    "Usage: vesk <command>\n"
    "       VESK_TOKEN=<token> vesk --port <port> [options]\n"
    "\n"
    "  connection  Add, list and remove saved connections\n"
    "  tunnel      Import and manage database tunnels\n"
    "  ssm         Manage saved AWS SSM connections\n"
    "  mcp         Start the MCP server over stdio\n"
    "\n"
    "Any option first starts the UI server (the app) on 127.0.0.1; it prints READY and its port:\n"
    "  --port <port>        The port to listen on; 0 (the default) lets the system choose\n"
    "  --token <token>      The token the front end's socket presents, 16 characters or more;\n"
    "                       VESK_TOKEN is better, since arguments show in the process list\n"
    "  --data-dir <dir>     The data folder; else VESK_DATA_DIR, else\n"
    "                       ~/Library/Application Support/VESK (on Linux too)\n"
    "  --web <dir>          Serve the front end's files from this folder (no page without it)\n"
    "  --exit-on-stdin-eof  Stop when standard input closes\n"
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
