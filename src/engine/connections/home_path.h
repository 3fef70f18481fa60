#pragma once

#include <string>

namespace vesk::engine {

// Expands a leading "~" or "~/" (after trimming) to the home folder, in
// place; a result that is not absolute is taken from the current folder.
// Any other text, or no home folder (HOME unset or empty), leaves the text
// exactly as it was. "~user/..." is not expanded.
void expand_home_path(std::string& path);

}  // namespace vesk::engine
