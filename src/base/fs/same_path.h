#pragma once

#include <filesystem>

namespace vesk::base {

// Whether two paths name the same place by their components alone: a leading
// root, then the names between separators, where repeated and trailing
// separators and "." after the first component do not count. The file
// system is not asked and links are not followed, so "a/../b" and "b"
// differ.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vesk::base
