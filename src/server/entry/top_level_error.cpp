/*
 * Lays out a top-level error as text: the description, then one indented line for each cause, if
 * there are any.
 */
#include "server/entry/top_level_error.h"

namespace vesk::server {

std::string format_top_level_error(const TopLevelError& error) {
  std::string out = "Error: " + error.description + "\n";
  if (!error.causes.empty()) {
    out += "\nCaused by:\n";
    for (const auto& cause : error.causes) out += "    " + cause + "\n";
  }
  return out;
}

}  // namespace vesk::server
