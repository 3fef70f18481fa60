#include "server/startup/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/env/home_folder.h"
#include "base/fs/private_files.h"
#include "base/fs/unique_fd.h"
#include "server/startup/command_options.h"
#include "server/entry/roles.h"

namespace vesk::server {

namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path system_temp_folder(const FolderEnvironment& env) {
  // Linux has no per-user temporary folder of its own to ask for.
  if (env.tmpdir) return *env.tmpdir;
  return "/tmp";
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether a walk makes the levels that are missing (the UI server, which
// makes its folder) or only checks those that are there (the other roles,
// which never make it).
enum class Walk : bool { Make, CheckOnly };

std::string system_error_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Opens one level below `parent` (made 0700 when missing and the walk
// makes) and checks that it is a real folder of this user that nobody else
// may write. None when the level is not there and the walk only checks.
std::expected<std::optional<base::UniqueFd>, std::string> open_own_level(int parent, const std::string& name,
                                                                         const std::filesystem::path& shown,
                                                                         Walk walk) {
  if (walk == Walk::Make && ::mkdirat(parent, name.c_str(), base::kOwnerOnlyFolder) != 0 && errno != EEXIST) {
    return std::unexpected("the folder " + shown.string() + " cannot be made: " + system_error_text(errno));
  }
  base::UniqueFd level(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!level) {
    const int error = errno;
    if (error == ENOENT && walk == Walk::CheckOnly) return std::nullopt;
    if (error == ELOOP || error == ENOTDIR) return std::unexpected("the path " + shown.string() + " is not a folder");
    return std::unexpected("the folder " + shown.string() + " cannot be opened: " + system_error_text(error));
  }
  struct stat st {};
  if (::fstat(level.get(), &st) != 0) {
    return std::unexpected("the folder " + shown.string() + " cannot be read: " + system_error_text(errno));
  }
  if (st.st_uid != ::geteuid()) {
    return std::unexpected("the folder " + shown.string() + " belongs to another user (uid " +
                           std::to_string(st.st_uid) + "); the data folder must be yours alone");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected("the folder " + shown.string() + " can be written by other users (mode " +
                           octal_mode(st.st_mode) + "); the data folder must be yours alone");
  }
  return std::optional<base::UniqueFd>(std::move(level));
}

std::expected<void, std::string> walk_data_folder(const std::filesystem::path& data_folder,
                                                  const std::filesystem::path& anchor, Walk walk) {
  namespace fs = std::filesystem;
  fs::path folder = data_folder.lexically_normal();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "x/" is "x"
  if (folder.empty()) folder = ".";

  // Where the walk starts (made if missing when the walk makes, never
  // checked) and the levels it checks below that.
  fs::path start;
  std::vector<std::string> levels;
  const fs::path below = folder.lexically_relative(anchor.lexically_normal());
  if (!anchor.empty() && !below.empty() && below != "." && *below.begin() != "..") {
    start = anchor;
    for (const auto& part : below) levels.push_back(part.string());
  } else if (folder.has_filename() && folder.filename() != "." && folder.filename() != "..") {
    start = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    levels.push_back(folder.filename().string());
  } else {
    start = folder;  // "/", "." or "..": the folder checks itself
    levels.push_back(".");
  }

  if (walk == Walk::Make) {
    if (auto ec = base::create_private_directories(start)) {
      return std::unexpected("the folder " + start.string() + " cannot be made: " + ec.message());
    }
  }
  base::UniqueFd level(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!level) {
    const int error = errno;
    if (error == ENOENT && walk == Walk::CheckOnly) return {};
    return std::unexpected("the folder " + start.string() + " cannot be opened: " + system_error_text(error));
  }
  fs::path shown = start;
  for (const auto& name : levels) {
    if (name != ".") shown /= name;
    auto next = open_own_level(level.get(), name, shown, walk);
    if (!next) return std::unexpected(std::move(next.error()));
    // Not there: nothing in it to trust. Below the anchor the level above
    // (checked) lets no one else make it; the parent of a folder given by
    // path is the owner's own choice.
    if (!*next) return {};
    level = std::move(**next);
  }
  return {};
}

}  // namespace

FolderEnvironment read_folder_environment() {
  // Never the shared temporary folder while the account has a home of its
  // own: there another user could make the folders first.
  auto home = base::home_folder();
  if (!home) home = base::account_home_folder();
  return FolderEnvironment{std::move(home), environment_value("TMPDIR"), environment_value("VESK_DATA_DIR")};
}

std::filesystem::path application_support_base(const FolderEnvironment& env) {
  return env.home ? std::filesystem::path(*env.home) : system_temp_folder(env);
}

std::filesystem::path application_support_folder(const FolderEnvironment& env) {
  return application_support_base(env) / "Library" / "Application Support";
}

std::expected<void, std::string> secure_data_folder(const std::filesystem::path& data_folder,
                                                    const std::filesystem::path& anchor) {
  return walk_data_folder(data_folder, anchor, Walk::Make);
}

std::expected<void, std::string> check_data_folder(const std::filesystem::path& data_folder,
                                                   const std::filesystem::path& anchor) {
  return walk_data_folder(data_folder, anchor, Walk::CheckOnly);
}

std::expected<std::optional<std::string>, std::string> given_data_dir(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // What follows "--" is no option, whatever it looks like.
    if (args[i] == "--") break;
    const OptionWord word = option_word(args[i]);
    if (word.name != "--data-dir") continue;
    auto value = option_value(args, i, word);
    if (!value) return std::unexpected(std::string("--data-dir needs a value"));
    // An empty path would be the working folder.
    if (value->empty()) return std::unexpected(std::string("--data-dir cannot be empty"));
    return value;
  }
  return std::nullopt;
}

DataFolderPlace data_folder_place(const std::vector<std::string>& args, const FolderEnvironment& env) {
  if (auto given = given_data_dir(args); given && *given) return DataFolderPlace{std::move(**given), {}};
  // Every role reads the variable alike: a command that saved into another
  // folder than the app's would report a write the app never sees.
  if (env.vesk_data_dir && !env.vesk_data_dir->empty()) return DataFolderPlace{*env.vesk_data_dir, {}};
  return DataFolderPlace{application_support_folder(env) / "VESK", application_support_base(env)};
}

std::filesystem::path data_dir_path(const std::vector<std::string>& args, const FolderEnvironment& env) {
  return data_folder_place(args, env).folder;
}

std::expected<std::filesystem::path, std::string> checked_data_dir_path(const std::vector<std::string>& args) {
  if (auto given = given_data_dir(args); !given) return std::unexpected(std::move(given.error()));
  DataFolderPlace place = data_folder_place(args, read_folder_environment());
  if (auto checked = check_data_folder(place.folder, place.anchor); !checked) {
    return std::unexpected("VESK's data folder cannot be used: " + checked.error());
  }
  return std::move(place.folder);
}

std::expected<std::filesystem::path, std::string> data_dir_path() {
  const auto& all = process_arguments();
  return checked_data_dir_path(std::vector<std::string>(all.size() > 2 ? all.begin() + 2 : all.end(), all.end()));
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> find_older_data_dir(
    const FolderEnvironment& env) {
  if (env.vesk_data_dir && !env.vesk_data_dir->empty()) return std::nullopt;
  const auto support = application_support_folder(env);
  return std::pair{support / "VESK", support / "Harrowfin"};
}

}  // namespace vesk::server
