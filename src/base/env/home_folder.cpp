/*
 * Finds the home folder from the environment or the password database, giving nothing rather than
 * an empty or non-UTF-8 path.
 */
#include "base/env/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/text/utf8.h"

namespace vesk::base {

std::optional<std::string> home_folder() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> account_home_folder() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null. The strings of entry live in buffer,
  // hence the copy returned below.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || *found->pw_dir == '\0' || !is_valid_utf8(found->pw_dir)) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace vesk::base
