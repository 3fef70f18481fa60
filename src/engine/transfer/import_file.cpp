/*
 * Reads a chosen file into memory, or returns an error worded for the user. The path is examined
 * with lstat first, which tells apart a missing file, a folder and a link, then opened without
 * following a link. The path may name something else by then, so the size is taken again from the
 * opened file. The read loop counts the bytes itself and has the last word on the limit.
 */
#include "engine/transfer/import_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "engine/connection_import/import_file_reading.h"
#include "engine/connection_import/open_file_nofollow.h"
#include "engine/owner_files/owner_path.h"

namespace vesk::engine {

namespace {

using core::VeskError;
namespace ci = connection_import;

VeskError link_error(std::string_view name) {
  return VeskError::other(fmt::format("{} is a link", name)).with_hint("Choose the file it points to.");
}

VeskError unreadable(const std::error_code& error) { return VeskError::other_with_detail("The file could not be read", error); }

VeskError open_error(std::string_view name, const ci::OpenFailure& failure) {
  switch (failure.kind) {
    case ci::OpenFailure::Kind::link: return link_error(name);
    case ci::OpenFailure::Kind::folder: return VeskError::other(fmt::format("{} is a folder", name));
    case ci::OpenFailure::Kind::not_a_file: return VeskError::other(fmt::format("{} is not a file", name));
    // The only kind without wording of its own; it leaves the switch and is reported with its
    // system error.
    case ci::OpenFailure::Kind::io: break;
  }
  return unreadable(failure.error);
}

}  // namespace

VeskError import_source_too_large_error() { return VeskError::other("Import preview supports files up to 100 MiB"); }

core::Result<std::string> read_import_file(std::string_view path) {
  if (auto clean = check_owner_path(path); !clean) return core::fail(std::move(clean.error()));
  if (path.empty() || path.front() != '/') {
    return core::fail(VeskError::other("The path to import from must be absolute").with_detail(std::string(path)));
  }
  const std::string path_text(path);
  const std::string name = ci::import_file_name(path_text);

  struct stat status {};
  if (::lstat(path_text.c_str(), &status) != 0) {
    // errno is saved at once, before another call can overwrite it.
    const std::error_code error(errno, std::system_category());
    if (error == std::errc::no_such_file_or_directory) {
      return core::fail(VeskError::other(fmt::format("{} does not exist", name)));
    }
    return core::fail(unreadable(error));
  }
  if (S_ISDIR(status.st_mode)) return core::fail(VeskError::other(fmt::format("{} is a folder", name)));
  if (S_ISLNK(status.st_mode)) return core::fail(link_error(name));
  if (!S_ISREG(status.st_mode)) return core::fail(VeskError::other(fmt::format("{} is not a file", name)));
  if (static_cast<std::uint64_t>(status.st_size) > import_max_source_bytes) return core::fail(import_source_too_large_error());

  auto opened = ci::open_file_nofollow(path_text, false);
  if (!opened) return core::fail(open_error(name, opened.error()));
  const auto size = static_cast<std::uint64_t>(opened->status.st_size);
  if (size > import_max_source_bytes) return core::fail(import_source_too_large_error());

  // Sized from the file in advance; one byte past the limit tells a file
  // that grew while it was read.
  std::string bytes;
  // The spare byte leaves room for the read that finds the end: a 10-byte file gets 11, the first
  // read can fill 10, the next returns 0 and nothing has to grow.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > import_max_source_bytes) break;
      // Reached only when the file gave more than its size promised. A reported size of 0 starts
      // with 1 byte and grows to 4098; growth stops at 104,857,601, one past the limit, where the
      // check above ends the loop.
      bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 4096, import_max_source_bytes + 1));
    }
    const ssize_t n = ::read(opened->fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      // A signal interrupted the read before it delivered anything, so it is repeated at the same
      // offset.
      if (errno == EINTR) continue;
      return core::fail(unreadable(std::error_code(errno, std::system_category())));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  opened->fd.reset();
  if (filled > import_max_source_bytes) return core::fail(import_source_too_large_error());
  // Cuts the unused tail, which would otherwise reach the caller as zero bytes.
  bytes.resize(filled);
  return bytes;
}

}  // namespace vesk::engine
