#include "engine/connection_import/import_file_reading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text/utf8.h"

namespace vesk::engine::connection_import {
namespace {

constexpr std::size_t kFolderEntryCap = 64;

// The kind of a system error in a few lower-case words, the same on every
// platform (strerror's texts differ between C libraries).
std::string_view error_kind_description(std::error_code error) {
  if (error.category() != std::system_category() &&
      error.category() != std::generic_category()) {
    return "other error";
  }
  switch (error.value()) {
  case ENOENT:
    return "entity not found";
  case EACCES:
  case EPERM:
    return "permission denied";
  case EISDIR:
    return "is a directory";
  case ENOTDIR:
    return "not a directory";
  case ELOOP:
    return "filesystem loop or indirection limit";
  case ENAMETOOLONG:
    return "invalid filename";
  case EINVAL:
    return "invalid input parameter";
  case EAGAIN:
    return "operation would block";
  case EINTR:
    return "operation interrupted";
  case EBUSY:
    return "resource busy";
  case ETXTBSY:
    return "executable file busy";
  case ENOMEM:
    return "out of memory";
  case ENOSPC:
    return "no storage space";
  case EFBIG:
    return "file too large";
  case EROFS:
    return "read-only filesystem or storage medium";
  case ETIMEDOUT:
    return "timed out";
  case ESTALE:
    return "stale network file handle";
  case EMFILE:
  case ENFILE:
    return "too many open files";
  default:
    return "uncategorized error";
  }
}

std::unexpected<FileReadFailure> failure(std::string message) {
  return std::unexpected(FileReadFailure{std::move(message)});
}

std::string too_large_message(std::string_view name, std::uint64_t limit) {
  return std::string(name) + " is larger than " +
         std::to_string(limit / 1048576) + " MiB";
}

} // namespace

// The last component of the path, even with trailing separators; the
// whole path when that is no name ("/", a final ".." or ".").
std::string import_file_name(const std::filesystem::path &path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/')
    text.remove_suffix(1);
  std::string_view last = text;
  const auto slash = last.rfind('/');
  if (slash != std::string_view::npos)
    last.remove_prefix(slash + 1);
  if (last.empty() || last == "." || last == "..")
    return base::to_valid_utf8(path.native());
  return base::to_valid_utf8(last);
}

ImportFileOutcome read_failure_outcome(FileReadFailure failure) {
  if (!failure.message)
    return ImportSilence{};
  return ImportReadFailure{std::move(*failure.message)};
}

std::string open_failure_message(std::string_view file_name,
                                 const OpenFailure &failure) {
  switch (failure.kind) {
  case OpenFailure::Kind::link:
    return std::string(file_name) + " is a link. Choose the file it points to.";
  case OpenFailure::Kind::folder:
    return std::string(file_name) + " is a folder";
  case OpenFailure::Kind::not_a_file:
    return std::string(file_name) + " is not a file";
  case OpenFailure::Kind::io:
    break;
  }
  return read_failure_message(file_name, failure.error);
}

std::string read_failure_message(std::string_view file_name,
                                 std::error_code error) {
  return "Could not read " + std::string(file_name) + ": " +
         std::string(error_kind_description(error));
}

std::expected<std::string, FileReadFailure>
read_import_file(const std::filesystem::path &path, std::uint64_t limit,
                 bool follow_links) {
  const std::string name = import_file_name(path);
  if (!path.is_absolute())
    return failure("The path to import from must be absolute");

  struct stat status {};
  if ((follow_links ? ::stat(path.c_str(), &status)
                    : ::lstat(path.c_str(), &status)) != 0) {
    if (errno == ENOENT)
      return std::unexpected(FileReadFailure{});
    return failure(read_failure_message(
        name, std::error_code(errno, std::system_category())));
  }
  if (S_ISDIR(status.st_mode))
    return failure(open_failure_message(name, {OpenFailure::Kind::folder, {}}));
  if (S_ISLNK(status.st_mode))
    return failure(open_failure_message(name, {OpenFailure::Kind::link, {}}));
  if (!S_ISREG(status.st_mode))
    return failure(
        open_failure_message(name, {OpenFailure::Kind::not_a_file, {}}));
  if (static_cast<std::uint64_t>(status.st_size) > limit)
    return failure(too_large_message(name, limit));

  auto opened = open_file_nofollow(path, follow_links);
  if (!opened)
    return failure(open_failure_message(name, opened.error()));
  const auto size = static_cast<std::uint64_t>(opened->status.st_size);
  if (size > limit)
    return failure(too_large_message(name, limit));

  // The file may grow after its status was read: never take in more than
  // one byte past the limit, which is enough to know it is too large.
  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  const std::uint64_t cap = limit + 1;
  char buffer[16384];
  while (content.size() < cap) {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof buffer, cap - content.size()));
    const ssize_t n = ::read(opened->fd.get(), buffer, want);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return failure(read_failure_message(
          name, std::error_code(errno, std::system_category())));
    }
  }
  if (content.size() > limit)
    return failure(too_large_message(name, limit));
  return content;
}

std::vector<std::filesystem::path>
list_folder_entries(const std::filesystem::path &folder, FolderEntryKind kind) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error)
    return entries;
  for (const std::filesystem::directory_iterator end; it != end;
       it.increment(error)) {
    if (error)
      break;
    const auto type = it->symlink_status(error).type();
    if (error) {
      error.clear();
      continue;
    }
    const bool wanted = kind == FolderEntryKind::folders
                            ? type == std::filesystem::file_type::directory
                            : type == std::filesystem::file_type::regular;
    if (wanted)
      entries.push_back(it->path());
  }
  // Entries share their folder, so comparing their names bytewise orders
  // them component by component.
  std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
    return std::string_view(a.filename().native()) <
           std::string_view(b.filename().native());
  });
  if (entries.size() > kFolderEntryCap)
    entries.resize(kFolderEntryCap);
  return entries;
}

std::vector<std::filesystem::path>
list_data_sources_files(const std::filesystem::path &folder) {
  std::vector<std::filesystem::path> files;
  for (auto &path : list_folder_entries(folder, FolderEntryKind::files)) {
    const std::string name = base::to_valid_utf8(path.filename().native());
    if (name.starts_with("data-sources") && name.ends_with(".json"))
      files.push_back(std::move(path));
  }
  return files;
}

std::vector<std::filesystem::path>
dbeaver_workspace_files(const std::filesystem::path &workspace) {
  std::vector<std::filesystem::path> files;
  for (const auto &project :
       list_folder_entries(workspace, FolderEntryKind::folders)) {
    auto found = list_data_sources_files(project / ".dbeaver");
    files.insert(files.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  }
  return files;
}

} // namespace vesk::engine::connection_import
