#include "server/startup/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "base/fs/private_files.h"
#include "base/fs/write_all.h"
#include "base/text/white_space.h"

namespace vesk::server {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 4096) break;  // a pid is a few digits; a larger file is not a pid
  }
  return text;
}

}  // namespace

std::optional<std::int32_t> parse_lock_pid(std::string_view text) {
  text = base::trim_white_space(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int32_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

std::expected<LockOutcome, std::error_code> take_instance_lock(const std::filesystem::path& data_folder) {
  if (auto ec = base::create_private_directories(data_folder)) return std::unexpected(ec);
  const auto path = data_folder / "instance.lock";
  // Owner-only: flock needs no more than a descriptor, so a file others could
  // open would be a lock they could take. A link is never followed.
  base::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, base::kOwnerOnlyFile));
  if (!file) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if ((st.st_mode & 07777) != base::kOwnerOnlyFile && ::fchmod(file.get(), base::kOwnerOnlyFile) != 0) {
    return std::unexpected(last_error());
  }

  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(last_error());
    LockOutcome busy;
    busy.state = LockOutcome::State::Busy;
    busy.holder_pid = parse_lock_pid(read_all(file.get()));
    return busy;
  }

  int truncated;
  do {
    truncated = ::ftruncate(file.get(), 0);
  } while (truncated != 0 && errno == EINTR);
  if (truncated != 0) return std::unexpected(last_error());
  if (::lseek(file.get(), 0, SEEK_SET) < 0) return std::unexpected(last_error());
  if (auto written = base::write_all(file.get(), std::to_string(::getpid()))) return std::unexpected(written);
  LockOutcome held;
  held.file = std::move(file);
  return held;
}

}  // namespace vesk::server
