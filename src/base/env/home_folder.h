#pragma once

#include <optional>
#include <string>

namespace vesk::base {

// The value of HOME, or nothing when it is unset, empty or not valid UTF-8.
// Every reader of HOME goes through here so they all agree on what "unset" means.
std::optional<std::string> home_folder();

}  // namespace vesk::base
