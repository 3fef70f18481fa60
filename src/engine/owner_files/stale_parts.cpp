/*
 * Decides from a folder entry's name which process was writing it, and deletes the entry when that
 * process is gone. The sweep asks the name parser for an id, skips its own, and puts the others to
 * the caller's check. Whatever is in doubt counts as not ours or still running, so it stays.
 */
#include "engine/owner_files/stale_parts.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>

#include "engine/owner_files/save_path.h"

namespace vesk::engine {

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool process_running(pid_t pid) {
  // For kill, zero and negative ids mean process groups, not one process, so they are never probed
  // and count as running.
  if (pid <= 0) return true;
  if (::kill(pid, 0) == 0) return true;
  // EPERM: it runs under another user. Only "no such process" lets go.
  return errno != ESRCH;
}

std::optional<pid_t> part_owner(std::string_view entry, std::string_view file_name) {
  const std::string prefix = temp_save_name_prefix(file_name);
  constexpr std::string_view suffix = ".part";
  // The strict size check leaves at least one character between prefix and suffix, so the two
  // cannot overlap.
  if (entry.size() <= prefix.size() + suffix.size() || !entry.starts_with(prefix) || !entry.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = middle.substr(0, dash);
  // A middle of "412-7" gives 412; "412", "-7" and "412-7-1" are refused.
  if (!all_digits(pid_text) || !all_digits(middle.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // An id too large for pid_t is an error here, not a wrapped number that names another process.
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

void sweep_stale_parts(const base::HeldFolder& folder, std::string_view file_name,
                       const std::function<bool(pid_t)>& running) {
  const pid_t own = ::getpid();
  for (const std::string& entry : folder.names()) {
    const std::optional<pid_t> owner = part_owner(entry, file_name);
    // Not followed: a link named as a part goes itself, never what it names.
    if (owner && *owner != own && !running(*owner)) (void)folder.remove_tree(entry);
  }
}

}  // namespace vesk::engine
