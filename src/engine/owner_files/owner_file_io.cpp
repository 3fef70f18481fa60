#include "engine/owner_files/owner_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/fs/process_umask.h"
#include "base/fs/sync_file.h"
#include "base/fs/unique_fd.h"
#include "base/fs/write_all.h"

namespace vesk::engine {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_at_most(int fd, std::uint64_t limit) {
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(limit) + 1);
  std::size_t filled = 0;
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

mode_t document_mode(const std::filesystem::path& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  const std::optional<mode_t> mask = base::process_umask();
  return mask ? static_cast<mode_t>(0666 & ~*mask) : static_cast<mode_t>(0600);
}

std::error_code write_new_synced_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  if (std::error_code ec = base::write_all(fd.get(), bytes)) return ec;
  // fchmod is not subject to the umask, so the bits arrive as chosen.
  (void)::fchmod(fd.get(), mode & 0777);
  if (std::error_code ec = base::sync_file(fd.get())) return ec;
  if (::close(fd.release()) != 0) return last_error();
  return {};
}

}  // namespace vesk::engine
