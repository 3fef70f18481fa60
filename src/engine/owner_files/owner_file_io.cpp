/*
 * Reads a file up to a limit, and saves a document whole by way of a temporary file. save_document
 * keeps a fixed order: check the target and create the temporary file, write, set the mode, flush,
 * close, put it under the final name, remove the temporary name, sync the folder. The outcome
 * travels in one result past the removal, so the clean-up runs after a failed write or rename as
 * well as after a success.
 */
#include "engine/owner_files/owner_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/fs/process_umask.h"
#include "base/fs/sync_file.h"
#include "base/fs/unique_fd.h"
#include "base/fs/write_all.h"
#include "engine/owner_files/atomic_save.h"
#include "engine/owner_files/save_path.h"

namespace vesk::engine {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

// With a limit of 10, a file of 25 bytes gives 11 and one of 10 bytes gives 10, so callers test
// for a size above the limit. The buffer is allocated in full up front, so the limit has to be a
// modest number.
std::expected<std::string, std::error_code> read_at_most(int fd, std::uint64_t limit) {
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(limit) + 1);
  std::size_t filled = 0;
  // One read may deliver less than asked for, so only a full buffer or a read of 0 bytes ends the
  // loop.
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

namespace {

// Has to run before the rename, while the old file still stands under the name. With no regular
// file there and a umask of 022, the result is 0666 & ~022 = 0644.
mode_t document_mode(const base::HeldFolder& folder, const std::string& name) {
  if (auto there = folder.status(name); there && S_ISREG(there->st_mode)) return there->st_mode & 0777;
  const std::optional<mode_t> mask = base::process_umask();
  return mask ? static_cast<mode_t>(0666 & ~*mask) : static_cast<mode_t>(0600);
}

// Writes into the new file, gives it `mode` and flushes it. A failure to
// apply `mode` is not an error: the file then stays private.
std::error_code write_synced(NewSaveFile& file, std::string_view bytes, mode_t mode) {
  if (std::error_code ec = base::write_all(file.fd.get(), bytes)) return ec;
  // fchmod is not subject to the umask, so the bits arrive as chosen.
  (void)::fchmod(file.fd.get(), mode & 0777);
  if (std::error_code ec = base::sync_file(file.fd.get())) return ec;
  if (::close(file.fd.release()) != 0) return last_error();
  return {};
}

}  // namespace

core::Result<void> save_document(const std::filesystem::path& destination, std::string_view bytes, bool replace,
                                 const std::vector<std::filesystem::path>& protected_folders, std::uint64_t counter,
                                 core::VeskError (*not_saved)(const std::error_code&)) {
  const auto parts = split_save_path(destination);
  if (!parts) return core::fail(core::VeskError::other("The path needs a file name"));
  const std::string name = file_name_text(parts->file_name);
  auto created = create_new_file(destination, name, replace, counter, protected_folders);
  if (!created) return core::fail(std::move(created.error()));
  // Starts out as success; the branches below set it only to a failure or to what the placement
  // returned.
  core::Result<void> written;
  if (std::error_code ec = write_synced(*created, bytes, document_mode(created->folder, created->name))) {
    written = core::fail(not_saved(ec));
  } else if (!replace) {
    written = write_file_atomically(created->folder, created->temp, created->folder, created->name);
  } else if (auto there = created->folder.status(created->name); there && S_ISDIR(there->st_mode)) {
    // create_new_file checked this too, but the entry may have changed while the bytes were
    // written.
    written = core::fail(core::VeskError::other(fmt::format("{} is a folder", name)));
  } else if (::renameat(created->folder.fd(), created->temp.c_str(), created->folder.fd(), created->name.c_str()) != 0) {
    written = core::fail(not_saved(last_error()));
  }
  (void)created->folder.remove(created->temp);
  if (written) created->folder.sync();
  return written;
}

}  // namespace vesk::engine
