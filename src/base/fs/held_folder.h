#pragma once
// A folder opened once and then worked in only through its descriptor. A
// path names a folder only while nobody changes the links on the way to it;
// the descriptor keeps naming the folder that was opened and checked, so a
// link switched afterwards cannot send a create, link, rename or removal
// anywhere else.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fs/unique_fd.h"

namespace vesk::base {

class HeldFolder {
 public:
  HeldFolder() = default;

  // Opens `folder` (links on the way followed, as a path always is); what
  // the descriptor reached is told by `real_path`, never by `folder` again.
  static std::expected<HeldFolder, std::error_code> open(const std::filesystem::path& folder);
  // Opens the folder `name` inside this one, a link at `name` refused.
  std::expected<HeldFolder, std::error_code> open_folder(std::string_view name) const;

  explicit operator bool() const noexcept { return static_cast<bool>(fd_); }
  int fd() const noexcept { return fd_.get(); }

  // Where the held folder is now, as the kernel names it.
  std::expected<std::filesystem::path, std::error_code> real_path() const;
  // A path to `name` in the held folder that goes through the descriptor
  // ("/proc/<pid>/fd/<n>/<name>"), for code that only takes paths: this
  // process and the children it starts reach the held folder by it.
  std::filesystem::path path_of(std::string_view name) const;

  // A new regular file, exclusive, a link never followed, with exactly `mode`.
  std::expected<UniqueFd, std::error_code> create_exclusive(std::string_view name, mode_t mode) const;
  // Opens `name` with `flags`, a final link never followed.
  std::expected<UniqueFd, std::error_code> open_file(std::string_view name, int flags) const;
  // The entry itself, a link not followed.
  std::expected<struct stat, std::error_code> status(std::string_view name) const;
  std::error_code make_folder(std::string_view name, mode_t mode) const;
  std::error_code rename(std::string_view from, std::string_view to) const;
  // Removes a file or link entry (never what a link names).
  std::error_code remove(std::string_view name) const;
  // Removes `name` and, when it is a folder (not a link), all it holds.
  std::error_code remove_tree(std::string_view name) const;
  // The entry names, without "." and "..". Empty when the folder cannot be read.
  std::vector<std::string> names() const;
  // Flushes the folder's entries; a file system that refuses is not an error.
  void sync() const;

 private:
  explicit HeldFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace vesk::base
