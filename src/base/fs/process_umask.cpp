/*
 * Gets the file-creation mask from the text of /proc/self/status. process_umask fetches the text
 * and umask_from_status parses it, so the parser works on any such text.
 */
#include "base/fs/process_umask.h"

#include "base/fs/read_whole_file.h"

namespace vesk::base {

std::optional<mode_t> umask_from_status(std::string_view status) {
  constexpr std::string_view key = "Umask:";
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    // Without a final newline, end is the size, so this steps past it and ends the loop.
    at = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // At most four octal digits, so the mask cannot overflow: "0022" gives 18, while "7777" fits
    // here and is refused below.
    if (line.empty() || line.size() > 4) return std::nullopt;
    mode_t mask = 0;
    for (char c : line) {
      if (c < '0' || c > '7') return std::nullopt;
      mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(c - '0'));
    }
    if (mask > 0777) return std::nullopt;
    return mask;
  }
  return std::nullopt;
}

std::optional<mode_t> process_umask() {
  auto status = read_whole_file("/proc/self/status");
  if (!status) return std::nullopt;
  return umask_from_status(*status);
}

}  // namespace vesk::base
