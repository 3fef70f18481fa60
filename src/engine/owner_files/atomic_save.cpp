#include "engine/owner_files/atomic_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/fs/private_files.h"
#include "base/fs/sync_file.h"
#include "base/fs/write_all.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/stale_parts.h"

namespace vesk::engine {

namespace fs = std::filesystem;
using core::VeskError;

namespace {

constexpr std::size_t kCopyBlock = 8192;

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code copy_content(int from, int to) {
  char block[kCopyBlock];
  for (;;) {
    const ssize_t n = ::read(from, block, sizeof block);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (std::error_code ec = base::write_all(to, std::string_view(block, static_cast<std::size_t>(n)))) return ec;
  }
}

core::Result<void> copy_into_new_file(const fs::path& temp, const fs::path& destination) {
  auto created = base::create_exclusive_file(destination, base::kOwnerOnlyFile);
  if (!created) {
    if (created.error() == std::errc::file_exists) return core::fail(file_exists_error(destination));
    return core::fail(VeskError::other_with_detail("The file could not be saved", created.error()));
  }
  base::UniqueFd out = std::move(*created);
  std::error_code ec;
  {
    base::UniqueFd in(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) ec = last_error();
    if (!ec) ec = copy_content(in.get(), out.get());
  }
  if (!ec) ec = base::sync_file(out.get());
  if (!ec && ::close(out.release()) != 0) ec = last_error();
  if (ec) {
    out.reset();
    // Made by this call (exclusively), so nobody else's file goes.
    ::unlink(destination.c_str());
    return core::fail(VeskError::other_with_detail("The file could not be saved", ec));
  }
  return {};
}

}  // namespace

core::Result<NewSaveFile> create_new_file(const fs::path& path, std::string_view file_name, bool replace,
                                          std::uint64_t counter) {
  auto folder = check_save_target(path, file_name, replace);
  if (!folder) return core::fail(std::move(folder.error()));
  sweep_stale_parts(*folder, file_name);
  NewSaveFile out;
  out.path = temp_save_path(*folder, file_name, counter);
  auto created = base::create_exclusive_file(out.path, base::kOwnerOnlyFile);
  if (!created) return core::fail(VeskError::other_with_detail("The file could not be created", created.error()));
  out.fd = std::move(*created);
  return out;
}

core::Result<void> write_file_atomically(const fs::path& temp, const fs::path& destination, LinkFile link_file) {
  // A hard link never replaces: either the whole file appears under the
  // name at once, or the call fails because something is there.
  if (link_file(temp.c_str(), destination.c_str()) == 0) return {};
  if (errno == EEXIST) return core::fail(file_exists_error(destination));
  return copy_into_new_file(temp, destination);
}

}  // namespace vesk::engine
