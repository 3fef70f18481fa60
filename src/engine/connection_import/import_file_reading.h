#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/connection_import/import_reading.h"
#include "engine/connection_import/open_file_nofollow.h"

namespace vesk::engine::connection_import {

// A file that could not be read: no message when it does not exist, else
// the message to show, naming the file by its last path component only.
struct FileReadFailure {
  std::optional<std::string> message;
};

// The name messages give a file: its path's last component, even with
// trailing separators (invalid UTF-8 replaced); the whole path when that
// is no name ("/", a final ".." or ".").
std::string import_file_name(const std::filesystem::path &path);

// The whole content of an absolute path, refusing anything larger than
// `limit` bytes (from its status, and again while reading), anything but a
// regular file, and a link at the path itself unless `follow_links`.
// Blocking: call it from the blocking pool.
std::expected<std::string, FileReadFailure>
read_import_file(const std::filesystem::path &path, std::uint64_t limit,
                 bool follow_links);

// A file that could not be read, as one file's outcome: silence when it
// does not exist, else its message.
ImportFileOutcome read_failure_outcome(FileReadFailure failure);

std::string open_failure_message(std::string_view file_name,
                                 const OpenFailure &failure);
std::string read_failure_message(std::string_view file_name,
                                 std::error_code error);

enum class FolderEntryKind { folders, files };

// The entries of `folder` of the kind asked for (a link is neither), as
// full paths sorted by path, the first 64 only; none when the folder cannot
// be listed.
std::vector<std::filesystem::path>
list_folder_entries(const std::filesystem::path &folder, FolderEntryKind kind);

// The DBeaver data-source files ("data-sources*.json") of a ".dbeaver" folder.
std::vector<std::filesystem::path>
list_data_sources_files(const std::filesystem::path &folder);

// The data-source files of every project of a DBeaver workspace folder, by
// project and then by path.
std::vector<std::filesystem::path>
dbeaver_workspace_files(const std::filesystem::path &workspace);

} // namespace vesk::engine::connection_import
