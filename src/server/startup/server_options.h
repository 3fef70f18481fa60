#pragma once
// The UI server's options and the paths derived from them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/startup/data_folder.h"

namespace vesk::server {

// The minimum length of the web token, in Unicode scalar values.
inline constexpr std::size_t min_web_token_chars = 16;

struct ServerOptions {
  std::uint16_t port = 0;
  std::string web_token;
  std::filesystem::path database_path;
  bool data_dir_given = false;
  // Where the data folder's ownership checks start: the home folder for the
  // default place, empty (the folder alone) for a folder given by path.
  std::filesystem::path folder_anchor;
  std::optional<std::string> web_folder;
  bool exit_on_stdin_eof = false;
};

// The value of the first option `name` in `args` (argument 0, the program,
// is skipped), read as `option_value` does; none when the name is absent or
// has no value.
std::optional<std::string> find_option_value(const std::vector<std::string>& args, std::string_view name);

// Why the UI server cannot start on `args` (argument 0 skipped): an
// argument that is not one of its options ("Unknown command …" for the
// first, "Unknown option …", "Unexpected argument …"), or an option without
// its value ("--port needs a value"). None when every argument is its own.
// Checked before anything starts.
std::optional<std::string> server_arguments_refusal(const std::vector<std::string>& args);

// A decimal port of 0 to 65535 with at most one leading "+".
std::expected<std::uint16_t, std::string> parse_port_option(std::string_view value);

// Reads the options in the order their failures are reported: port, then
// token. `vesk_token` is the raw VESK_TOKEN, read only when "--token" is absent.
std::expected<ServerOptions, std::string> read_server_options(const std::vector<std::string>& args,
                                                              const std::optional<std::string>& vesk_token,
                                                              const FolderEnvironment& env);

// The files beside the state database.
struct DataPaths {
  std::filesystem::path data_folder;                       // "." for a database path without a parent
  std::optional<std::filesystem::path> known_hosts;        // none for a database path without a parent
  std::filesystem::path ssm_sessions;
};

DataPaths data_paths_for(const std::filesystem::path& database_path);

}  // namespace vesk::server
