#pragma once
// What every start of a child process builds before it forks or spawns:
// the environment with the command's changes, and the C arrays of texts.

#include <string>
#include <vector>

#include "base/process/child_process.h"

namespace vesk::base {

// The inherited environment with the command's changes applied. Read when the
// child starts, so a variable set by the caller just before is seen.
std::vector<std::string> child_environment(const ChildCommand& command);

// The program's path followed by its arguments.
std::vector<std::string> child_argv(const ChildCommand& command);

// Pointers into `texts`, ended by a null pointer; valid while `texts` lives
// unchanged.
std::vector<char*> c_string_pointers(std::vector<std::string>& texts);

}  // namespace vesk::base
