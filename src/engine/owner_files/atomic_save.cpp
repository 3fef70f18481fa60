/*
 * Creates a temporary file beside a chosen destination and later gives the finished file the
 * destination's name. A caller starts with create_new_file, writes through the descriptor it gets,
 * and ends with put_file_in_place, which renames when replacing and otherwise links, or copies if
 * linking fails. Names are resolved relative to held folder descriptors, so these steps do not
 * look up the folder's path again.
 */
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

// Exclusive creation keeps the no-replace rule without a link: an existing name ends the call
// before anything is written.
core::Result<void> copy_into_new_file(const base::HeldFolder& from, std::string_view temp,
                                      const base::HeldFolder& to, std::string_view name) {
  auto created = to.create_exclusive(name, base::kOwnerOnlyFile);
  if (!created) {
    if (created.error() == std::errc::file_exists) return core::fail(file_exists_error(fs::path(std::string(name))));
    return core::fail(VeskError::other_with_detail("The file could not be saved", created.error()));
  }
  base::UniqueFd out = std::move(*created);
  std::error_code ec;
  {
    auto in = from.open_file(temp, O_RDONLY);
    if (!in) ec = in.error();
    if (!ec) ec = copy_file_content(in->get(), out.get());
  }
  // Each step runs only if `ec` is still clear, so the first error is the one reported. The data
  // is synced before closing, and the close result is checked too because some file systems report
  // write errors only then.
  if (!ec) ec = base::sync_file(out.get());
  if (!ec && ::close(out.release()) != 0) ec = last_error();
  if (ec) {
    // Closes the descriptor after a failed copy or sync. If close itself failed, release() had
    // already given it up, so it is not closed twice.
    out.reset();
    // Made by this call (exclusively), so nobody else's file goes.
    (void)to.remove(name);
    return core::fail(VeskError::other_with_detail("The file could not be saved", ec));
  }
  return {};
}

}  // namespace

// Reads until end of file, starting at the current offset of `from`. A read interrupted by a
// signal is retried, and a short read just passes on fewer bytes.
std::error_code copy_file_content(int from, int to) {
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

core::Result<NewSaveFile> create_new_file(const fs::path& path, std::string_view file_name, bool replace,
                                          std::uint64_t counter, const std::vector<fs::path>& protected_folders,
                                          const BeforePart& before_part) {
  auto folder = check_save_target(path, file_name, replace, protected_folders);
  if (!folder) return core::fail(std::move(folder.error()));
  // The sweep runs before this call's own part exists, and only after the target has passed its
  // checks.
  sweep_stale_parts(*folder, file_name);
  NewSaveFile out;
  out.temp = temp_save_name(file_name, counter);
  out.name = split_save_path(path)->file_name.native();
  // The callback comes before creation, so a caller can have the part's place on record before the
  // file exists. It may therefore have been told of a part whose creation then fails.
  if (before_part) before_part(*folder, out.temp, file_name);
  auto created = folder->create_exclusive(out.temp, base::kOwnerOnlyFile);
  if (!created) return core::fail(VeskError::other_with_detail("The file could not be created", created.error()));
  out.fd = std::move(*created);
  out.folder = std::move(*folder);
  return out;
}

core::Result<void> write_file_atomically(const base::HeldFolder& from, std::string_view temp,
                                         const base::HeldFolder& to, std::string_view name, LinkFile link_file) {
  // A hard link never replaces: either the whole file appears under the
  // name at once, or the call fails because something is there.
  const std::string temp_entry(temp);
  // The views need not end in a null character, which the C call requires, hence the string
  // copies.
  const std::string name_entry(name);
  if (link_file(from.fd(), temp_entry.c_str(), to.fd(), name_entry.c_str(), 0) == 0) return {};
  // Only EEXIST is final. Any other link error leads to the copy, which reports its own failure if
  // the cause persists.
  if (errno == EEXIST) return core::fail(file_exists_error(fs::path(name_entry)));
  return copy_into_new_file(from, temp, to, name);
}

// After a successful rename the temporary name is gone, whereas without `replace` the temporary
// file remains and the caller has to remove it. `failure` is used for the rename only.
core::Result<void> put_file_in_place(const base::HeldFolder& from, std::string_view temp,
                                     const base::HeldFolder& to, std::string_view name, bool replace,
                                     std::string_view failure) {
  if (!replace) return write_file_atomically(from, temp, to, name);
  if (::renameat(from.fd(), std::string(temp).c_str(), to.fd(), std::string(name).c_str()) != 0) {
    return core::fail(VeskError::other_with_detail(std::string(failure), last_error()));
  }
  return {};
}

}  // namespace vesk::engine
