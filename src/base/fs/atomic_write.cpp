#include "base/fs/atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "base/fs/write_all.h"

namespace vesk::base {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::string unique_suffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    std::random_device device;
    bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (char& c : out) {
    c = kHex[bits & 0xf];
    bits >>= 4;
  }
  return out;
}

}  // namespace

std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  // A long target name is cut so the temporary name stays within NAME_MAX.
  const std::string stem = "." + name.substr(0, 128) + ".tmp-";
  std::filesystem::path temp;
  UniqueFd fd;
  for (int attempt = 0; !fd; ++attempt) {
    temp = folder / (stem + unique_suffix());
    auto created = create_exclusive_file(temp, mode);
    if (created) {
      fd = std::move(*created);
    } else if (created.error() != std::errc::file_exists || attempt == 15) {
      return created.error();
    }
  }

  std::error_code ec = write_all(fd.get(), bytes);
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  if (!ec && ::close(fd.release()) != 0) ec = last_error();
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
  if (ec) {
    fd.reset();
    ::unlink(temp.c_str());
    return ec;
  }
  // The rename is in place; flushing the folder makes it survive a crash.
  // Some file systems refuse to flush a folder, and the new file is already
  // the target then, so a failure here is not reported as a failed write.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

std::filesystem::path write_through_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  // Never a device or a FIFO, nor a folder next to one: such a link is
  // replaced itself.
  if (!ec) return std::filesystem::is_regular_file(std::filesystem::status(target, ec)) ? target : path;
  std::filesystem::path named = std::filesystem::read_symlink(path, ec);
  if (ec) return path;
  return named.is_absolute() ? named : path.parent_path() / named;
}

}  // namespace vesk::base
