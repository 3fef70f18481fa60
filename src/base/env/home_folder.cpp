#include "base/env/home_folder.h"

#include <cstdlib>

#include "base/text/utf8.h"

namespace vesk::base {

std::optional<std::string> home_folder() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace vesk::base
