/*
 * Refuses a path with a NUL byte anywhere in it, searching the whole view instead of stopping at
 * the first NUL.
 */
#include "engine/owner_files/owner_path.h"

#include <string>

namespace vesk::engine {

bool path_has_nul(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

core::Result<void> check_owner_path(std::string_view path) {
  if (path_has_nul(path)) return core::fail(core::VeskError::other(std::string(nul_path_message)));
  return {};
}

}  // namespace vesk::engine
