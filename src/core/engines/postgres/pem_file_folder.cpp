/*
 * Turns PEM text into files for as long as one shared object lives: `create` makes the folder,
 * `write` adds files and returns their paths, and the destructor removes everything. A path is
 * therefore usable only while the `PemFileFolder` is held.
 */
#include "core/engines/postgres/pem_file_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/fs/private_files.h"

namespace vesk::core {

namespace {

VeskError pem_error(const std::error_code& error) {
  return VeskError::other_with_detail("Could not prepare the verified TLS connection", error);
}

}  // namespace

Result<std::shared_ptr<PemFileFolder>> PemFileFolder::create() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "vesk-tls-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable copy ending in a zero byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder 0700 and never reuses an existing one.
  if (::mkdtemp(name.data()) == nullptr) return fail(pem_error(std::error_code(errno, std::generic_category())));
  return std::shared_ptr<PemFileFolder>(new PemFileFolder(std::filesystem::path(name.data())));
}

PemFileFolder::~PemFileFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Result<std::string> PemFileFolder::write(std::string_view name, std::string_view pem) {
  const std::filesystem::path file = path_ / std::string(name);
  auto fd = base::create_exclusive_file(file, base::kOwnerOnlyFile);
  if (!fd) return fail(pem_error(fd.error()));
  // One call may write only part of the text; the loop drops that part and goes on, and an
  // interrupted call is simply repeated.
  while (!pem.empty()) {
    const ssize_t written = ::write(fd->get(), pem.data(), pem.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(pem_error(std::error_code(errno, std::generic_category())));
    }
    pem.remove_prefix(static_cast<std::size_t>(written));
  }
  return file.string();
}

}  // namespace vesk::core
