#pragma once
// "mcp.json": how the other processes of the same owner find a running UI
// server: its port, the token of its "/agent" route, its process id and its
// version. Written owner-only, since the token opens the agent route.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::server {

inline constexpr std::string_view discovery_file_name = "mcp.json";
inline constexpr std::string_view server_version = "0.3.0";

struct Discovery {
  std::uint16_t port = 0;
  std::string token;  // the agent token, never the web token
  std::uint32_t pid = 0;
  std::string version;

  friend bool operator==(const Discovery&, const Discovery&) = default;
};

// The record as the file holds it: pretty-printed, two-blank indent, no
// line end after the closing brace.
std::string discovery_text(const Discovery& record);

// Writes "mcp.json" in the data folder through "mcp.json.tmp", flushed and
// renamed, mode 0600. A failure is reported on standard error and otherwise
// ignored: the server serves without it.
void write_discovery(const std::filesystem::path& data_folder, const Discovery& record);

// Deletes "mcp.json" when it names this process; any failure is ignored.
void remove_discovery(const std::filesystem::path& data_folder);

// Reads a record from the object form (keys in any order, unknown keys
// skipped, a key given twice refused) or the array form of four elements.
core::Result<Discovery> read_discovery(std::string_view bytes);

}  // namespace vesk::server
