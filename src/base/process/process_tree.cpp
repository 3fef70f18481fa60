#include "base/process/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vesk::base {

namespace {

// Called through syscall(): glibc 2.36 declares these without C linkage for
// C++ callers.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Readable once the process has ended.
bool has_ended(int pidfd) {
  pollfd watch{pidfd, POLLIN, 0};
  return ::poll(&watch, 1, 0) == 1;
}

std::string read_small_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 16384) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

template <typename Number>
std::optional<Number> number_of(std::string_view text) {
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fields of /proc/<pid>/stat after the command name, which is in
// parentheses and may itself hold blanks and parentheses: the last ")" ends
// it. Field 3 (the state) comes first.
std::vector<std::string_view> fields_after_name(std::string_view stat) {
  std::vector<std::string_view> fields;
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return fields;
  stat.remove_prefix(close + 1);
  while (!stat.empty()) {
    while (!stat.empty() && (stat.front() == ' ' || stat.front() == '\n')) stat.remove_prefix(1);
    const auto end = stat.find_first_of(" \n");
    if (!stat.empty()) fields.push_back(stat.substr(0, end));
    stat.remove_prefix(end == std::string_view::npos ? stat.size() : end);
  }
  return fields;
}

struct StatLine {
  pid_t parent = 0;
  std::uint64_t start_ticks = 0;
};

std::optional<StatLine> read_stat(pid_t pid) {
  const std::string text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  const auto fields = fields_after_name(text);
  // Field 4 is the parent, field 22 the start time.
  if (fields.size() < 20) return std::nullopt;
  const auto parent = number_of<pid_t>(fields[1]);
  const auto start = number_of<std::uint64_t>(fields[19]);
  if (!parent || !start) return std::nullopt;
  return StatLine{*parent, *start};
}

// Every process's parent, from one look at /proc.
std::unordered_multimap<pid_t, pid_t> children_by_parent() {
  std::unordered_multimap<pid_t, pid_t> children;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return children;
  while (const dirent* entry = ::readdir(dir)) {
    const auto pid = number_of<pid_t>(entry->d_name);
    if (!pid || *pid <= 0) continue;
    if (const auto stat = read_stat(*pid)) children.emplace(stat->parent, *pid);
  }
  ::closedir(dir);
  return children;
}

}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return ProcessIdentity{stat->start_ticks, std::string(target, static_cast<std::size_t>(n))};
}

ProcessTree ProcessTree::of_child(pid_t root) {
  ProcessTree tree;
  if (root <= 0) return tree;
  UniqueFd pidfd(open_pidfd(root));
  if (!pidfd) return tree;
  tree.members_.push_back({root, std::move(pidfd)});
  // A few looks, since a process may start another while we look; the rest
  // is taken in when the tree is killed.
  for (int look = 0; look < 4 && tree.take_in_descendants(false); ++look) {
  }
  return tree;
}

std::optional<ProcessTree> ProcessTree::of_process(pid_t pid, const ProcessIdentity& expected) {
  if (pid <= 0) return std::nullopt;
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) return std::nullopt;
  // Read after the pidfd was opened and found still running after: the
  // identity read is then that of the process the pidfd holds.
  const auto now = process_identity(pid);
  if (!now || *now != expected || has_ended(pidfd.get())) return std::nullopt;
  ProcessTree tree;
  tree.members_.push_back({pid, std::move(pidfd)});
  for (int look = 0; look < 4 && tree.take_in_descendants(false); ++look) {
  }
  return tree;
}

bool ProcessTree::take_in_descendants(bool stop) {
  std::unordered_set<pid_t> known;
  std::vector<pid_t> parents;
  for (const auto& member : members_) {
    known.insert(member.pid);
    // An ended member's children have gone to another parent already; its
    // pid may be free again, so nothing found under it is ours.
    if (!has_ended(member.pidfd.get())) parents.push_back(member.pid);
  }
  const auto children = children_by_parent();
  bool added = false;
  for (std::size_t at = 0; at < parents.size(); ++at) {
    const pid_t parent = parents[at];
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const pid_t child = it->second;
      if (known.contains(child)) continue;
      UniqueFd pidfd(open_pidfd(child));
      if (!pidfd) continue;
      // The pid read may have been freed and reused before the pidfd was
      // opened: it is this parent's child only if /proc still says so.
      const auto stat = read_stat(child);
      if (!stat || stat->parent != parent) continue;
      if (stop) signal_pidfd(pidfd.get(), SIGSTOP);
      known.insert(child);
      parents.push_back(child);  // its own children in this same look
      members_.push_back({child, std::move(pidfd)});
      added = true;
    }
  }
  return added;
}

void ProcessTree::kill_all(std::chrono::milliseconds limit) {
  if (members_.empty()) return;
  for (const auto& member : members_) signal_pidfd(member.pidfd.get(), SIGSTOP);
  // Each look stops what it adds, so the tree can only stop growing; the
  // bound is for a tree that grows faster than it is looked at.
  for (int look = 0; look < 64 && take_in_descendants(true); ++look) {
  }
  for (const auto& member : members_) signal_pidfd(member.pidfd.get(), SIGKILL);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> watches;
  for (const auto& member : members_) watches.push_back({member.pidfd.get(), POLLIN, 0});
  while (!watches.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = ::poll(watches.data(), watches.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    std::erase_if(watches, [](const pollfd& watch) { return watch.revents != 0; });
  }
  members_.clear();
}

}  // namespace vesk::base
