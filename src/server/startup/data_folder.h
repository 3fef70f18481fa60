#pragma once  // Notes on this area: docs/server/startup.md
// Where the data folder is: the rules shared by the UI server, the
// command-line roles and the MCP server.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::server {

// The environment the folder rules read, taken once so that the rules
// themselves are pure.
struct FolderEnvironment {
  // HOME through base::home_folder(), else the account's home folder from
  // the password database; none only when both are missing.
  std::optional<std::string> home;
  std::optional<std::string> tmpdir;         // TMPDIR as given, an empty value included
  std::optional<std::string> vesk_data_dir;  // VESK_DATA_DIR as given, any bytes
};

FolderEnvironment read_folder_environment();

// The home folder, or the system's temporary folder when there is none.
std::filesystem::path application_support_base(const FolderEnvironment& env);
// "Library/Application Support" under that base.
std::filesystem::path application_support_folder(const FolderEnvironment& env);

// Makes the data folder where missing and checks that no other user can
// plant anything in it: the folder, and each folder on the way down from
// `anchor` (the home folder for the default place; for a folder given by
// path only the folder itself), must be a real folder, not a link, that
// belongs to the running user and that neither group nor others may write.
// New levels are made 0700. The failure names the folder at fault.
std::expected<void, std::string> secure_data_folder(const std::filesystem::path& data_folder,
                                                    const std::filesystem::path& anchor);

// Checks an existing data folder as `secure_data_folder` does, making
// nothing. A level that is not there ends the check: there is nothing in it
// to trust, and the roles that only check never make it.
std::expected<void, std::string> check_data_folder(const std::filesystem::path& data_folder,
                                                   const std::filesystem::path& anchor);

// Where a role's data folder is, and the anchor its check starts from.
struct DataFolderPlace {
  std::filesystem::path folder;
  // The home folder (or temporary folder) for the default place; empty for
  // a folder given by path, where only the folder itself is checked.
  std::filesystem::path anchor;
};

// The folder that "--data-dir" (or "--data-dir=") names among `args`: none
// when the option is absent; "--data-dir needs a value" when no value
// follows it (the next argument begins with "--", or there is none), and
// "--data-dir cannot be empty" for an empty one.
std::expected<std::optional<std::string>, std::string> given_data_dir(const std::vector<std::string>& args);

// The data folder of every role: "--data-dir" among `args` (the arguments
// after the command word, or after the program for the UI server; a refused
// one counts as absent), else a non-empty VESK_DATA_DIR, else "VESK" in the
// application support folder.
DataFolderPlace data_folder_place(const std::vector<std::string>& args, const FolderEnvironment& env);
std::filesystem::path data_dir_path(const std::vector<std::string>& args, const FolderEnvironment& env);

// The data folder of the command-line roles, "mcp" and the tunnel service,
// for these arguments and this process's environment, checked with
// `check_data_folder` like the UI server's own: a folder another user owns
// or may write is refused, with the reason, and so is a "--data-dir" that
// `given_data_dir` refuses. It does not make the folder.
std::expected<std::filesystem::path, std::string> checked_data_dir_path(const std::vector<std::string>& args);
// The same for this process's own arguments.
std::expected<std::filesystem::path, std::string> data_dir_path();

// The new and the older data folder, when older data may be taken in: never
// when VESK_DATA_DIR names a folder.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> find_older_data_dir(
    const FolderEnvironment& env);

}  // namespace vesk::server
