#pragma once

#include <string>
#include <vector>

namespace vesk::server {

// What a role that returns to the entry can fail with: a description and,
// where there are any, the underlying causes, outermost first.
struct TopLevelError {
  std::string description;
  std::vector<std::string> causes;
  // The role has already written its own line: the entry writes nothing
  // more and exits with 1.
  bool reported = false;
};

// "Error: " line(s) as the entry writes them to standard error.
std::string format_top_level_error(const TopLevelError& error);

}  // namespace vesk::server
