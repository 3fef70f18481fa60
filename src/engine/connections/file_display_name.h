#pragma once

#include <string>
#include <string_view>

namespace vesk::engine {

// A display name for a file path, never empty: the last component's stem
// (a plain file name without a slash keeps its extension), "_" and "-" read
// as blanks, the first character in upper case; "Connection" when nothing
// is left.
std::string name_from_file_path(std::string_view path);

}  // namespace vesk::engine
