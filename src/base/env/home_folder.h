#pragma once

#include <optional>
#include <string>

namespace vesk::base {

// The value of HOME, or nothing when it is unset, empty or not valid UTF-8.
// Every reader of HOME goes through here so they all agree on what "unset" means.
std::optional<std::string> home_folder();

// The running user's home folder as the password database records it, or
// nothing when it has no entry, no folder or one that is not valid UTF-8.
std::optional<std::string> account_home_folder();

}  // namespace vesk::base
