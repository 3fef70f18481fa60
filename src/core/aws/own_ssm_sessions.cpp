#include "core/aws/own_ssm_sessions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <functional>

#include "base/fs/unique_fd.h"
#include "base/text/utf8.h"
#include "core/aws/ssm_sessions_path.h"

namespace vesk::core {

namespace {

using Entries = std::vector<OwnSsmSession>;

// Decimal, optionally after one "+", within 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool process_alive(std::uint32_t pid) {
  // 0 and ids beyond a pid_t's range would make kill() probe a process group
  // or every process, which always answers, and the entry would never go.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // Another user's process: alive, only not ours to signal.
  return errno == EPERM;
}

std::string file_text(const Entries& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += entry.session_id;
    text += '\t';
    text += std::to_string(entry.pid);
    text += '\t';
    text += entry.target;
    text += '\n';
  }
  return text;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  if (!base::is_valid_utf8(text)) return {};
  return text;
}

void rewrite(int fd, std::string_view text) {
  while (::ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One pass of the update protocol; answers the live entries as read, before
// `change` applied its own.
Entries update_own_sessions(const std::function<void(Entries&)>& change) {
  const auto path = own_sessions_file_path();
  if (!path) return {};
  // Owner-only like every state file of the data folder.
  base::UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return {};
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  const std::string before = read_all(fd.get());
  Entries live = parse_own_ssm_sessions(before);
  std::erase_if(live, [](const OwnSsmSession& entry) { return !process_alive(entry.pid); });
  Entries after = live;
  change(after);
  const std::string text = file_text(after);
  if (text != before) rewrite(fd.get(), text);
  return live;  // the lock goes with the descriptor
}

}  // namespace

std::vector<OwnSsmSession> parse_own_ssm_sessions(std::string_view text) {
  Entries entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    const auto first_tab = line.find('\t');
    if (first_tab == std::string_view::npos || first_tab == 0) continue;
    const auto second_tab = line.find('\t', first_tab + 1);
    const auto pid = parse_pid(line.substr(first_tab + 1, second_tab == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : second_tab - first_tab - 1));
    if (!pid || second_tab == std::string_view::npos) continue;
    const auto rest = line.substr(second_tab + 1);
    entries.push_back({std::string(line.substr(0, first_tab)), *pid, std::string(rest.substr(0, rest.find('\t')))});
  }
  return entries;
}

std::vector<OwnSsmSession> read_own_ssm_sessions() {
  return update_own_sessions([](Entries&) {});
}

void record_own_ssm_session(std::string_view session_id, std::string_view target) {
  update_own_sessions([&](Entries& entries) {
    std::erase_if(entries, [&](const OwnSsmSession& entry) { return entry.session_id == session_id; });
    entries.push_back({std::string(session_id), static_cast<std::uint32_t>(::getpid()), std::string(target)});
  });
}

void forget_own_ssm_session(std::string_view session_id) {
  update_own_sessions([&](Entries& entries) {
    std::erase_if(entries, [&](const OwnSsmSession& entry) { return entry.session_id == session_id; });
  });
}

}  // namespace vesk::core
