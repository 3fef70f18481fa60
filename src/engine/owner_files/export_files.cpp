#include "engine/owner_files/export_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/fs/private_files.h"
#include "base/fs/sync_file.h"
#include "engine/owner_files/atomic_save.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/stale_parts.h"

namespace vesk::engine {

namespace fs = std::filesystem;
using core::VeskError;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

VeskError not_saved(const std::error_code& ec) { return VeskError::other_with_detail("The file could not be saved", ec); }

std::error_code flush_and_close(base::UniqueFd file) {
  if (std::error_code ec = base::sync_file(file.get())) return ec;
  if (::close(file.release()) != 0) return last_error();
  return {};
}

}  // namespace

core::Result<ExportDestination> prepare_export_destination(const fs::path& destination, bool replace,
                                                           std::uint64_t counter) {
  const auto parts = split_save_path(destination);
  if (!parts) return core::fail(VeskError::other("The path needs a file name"));
  const std::string name = file_name_text(parts->file_name);
  auto folder = check_save_target(destination, name, replace);
  if (!folder) return core::fail(std::move(folder.error()));
  // Part folders that a killed export of this name left behind go first.
  sweep_stale_parts(*folder, name);
  ExportDestination out;
  out.folder = temp_save_path(*folder, name, counter);
  if (::mkdir(out.folder.c_str(), base::kOwnerOnlyFolder) != 0) {
    return core::fail(VeskError::other_with_detail("The file could not be created", last_error()));
  }
  out.file = out.folder / "export";
  return out;
}

core::Result<std::uint64_t> publish_export_file(const fs::path& file, const fs::path& destination, bool replace) {
  if (::chmod(file.c_str(), base::kOwnerOnlyFile) != 0) return core::fail(not_saved(last_error()));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return core::fail(not_saved(last_error()));
  // The export job closed the file without a flush; a crash after the name
  // moves must not leave an empty or partial file under it.
  {
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return core::fail(not_saved(last_error()));
    if (std::error_code ec = flush_and_close(std::move(fd))) return core::fail(not_saved(ec));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (replace) {
    struct stat there {};
    if (::lstat(destination.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) {
      return core::fail(VeskError::other("The destination is a folder"));
    }
    if (std::rename(file.c_str(), destination.c_str()) != 0) return core::fail(not_saved(last_error()));
    return size;
  }
  if (auto placed = write_file_atomically(file, destination); !placed) return core::fail(std::move(placed.error()));
  return size;
}

core::Result<void> finish_saved_file(base::UniqueFd file, const fs::path& temp, const fs::path& destination,
                                     bool replace) {
  if (std::error_code ec = flush_and_close(std::move(file))) return core::fail(not_saved(ec));
  if (replace) {
    if (std::rename(temp.c_str(), destination.c_str()) != 0) return core::fail(not_saved(last_error()));
    return {};
  }
  return write_file_atomically(temp, destination);
}

}  // namespace vesk::engine
