/*
 * Compares paths as text: each is split into views of its own string, and the two lists are
 * compared in order.
 */
#include "base/fs/same_path.h"

#include <string_view>
#include <vector>

namespace vesk::base {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    at = end + 1;
    // A leading "." is kept, so "./a" differs from "a", while "/./a" equals "/a".
    if (name.empty() || (name == "." && !parts.empty())) continue;
    parts.push_back(name);
  }
  return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return components(a.native()) == components(b.native());
}

}  // namespace vesk::base
