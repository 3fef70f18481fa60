#include "core/aws/own_ssm_sessions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <functional>

#include "base/fs/read_whole_file.h"
#include "base/fs/unique_fd.h"
#include "base/text/utf8.h"
#include "core/aws/aws_sessions.h"
#include "core/aws/cleanup_threads.h"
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

bool fits_a_field(std::string_view text) { return text.find_first_of("\t\n") == std::string_view::npos; }

// A run whose texts would break the line is not written: its entry then
// counts like an older line.
bool writable(const SsmForwardRun& run) {
  return run.pid != 0 && !run.identity.executable.empty() && !run.aws_path.empty() &&
         fits_a_field(run.identity.executable) && fits_a_field(run.aws_path) && fits_a_field(run.profile) &&
         fits_a_field(run.region);
}

std::string file_text(const Entries& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += entry.session_id;
    text += '\t';
    text += std::to_string(entry.pid);
    text += '\t';
    text += entry.target;
    if (entry.run && writable(*entry.run)) {
      const auto& run = *entry.run;
      for (const std::string& field : {std::to_string(run.pid), std::to_string(run.identity.start_ticks),
                                       run.identity.executable, run.aws_path, run.profile, run.region}) {
        text += '\t';
        text += field;
      }
    }
    text += '\n';
  }
  return text;
}

// Fields 4 to 9 of a line, when they are all there and read.
std::optional<SsmForwardRun> parse_run(std::string_view rest) {
  std::vector<std::string_view> fields;
  while (fields.size() < 6) {
    const auto tab = rest.find('\t');
    fields.push_back(rest.substr(0, tab));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (fields.size() < 6) return std::nullopt;
  const auto pid = parse_pid(fields[0]);
  std::uint64_t start = 0;
  const auto [end, ec] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), start);
  if (!pid || *pid == 0 || ec != std::errc() || end != fields[1].data() + fields[1].size() || fields[2].empty() ||
      fields[3].empty()) {
    return std::nullopt;
  }
  return SsmForwardRun{*pid, {start, std::string(fields[2])}, std::string(fields[3]), std::string(fields[4]),
                       std::string(fields[5])};
}

std::optional<std::string> non_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// What a process that died left of a forward: the `aws` run's tree killed
// now, when the pid still names that run (pids are reused), so the port is
// free for whoever starts next; the session ended at AWS on a clean-up
// thread, and only then the entry forgotten, so that a process dying in
// between leaves the entry for the next one.
void end_left_forward(const OwnSsmSession& entry) {
  const auto& run = *entry.run;
  if (run.pid <= static_cast<std::uint32_t>(INT_MAX)) {
    if (auto tree = base::ProcessTree::of_process(static_cast<pid_t>(run.pid), run.identity)) tree->kill_all();
  }
  spawn_aws_cleanup_thread([id = entry.session_id, aws_path = std::filesystem::path(run.aws_path),
                            profile = non_empty(run.profile), region = non_empty(run.region)] {
    terminate_session_quietly(aws_path, id, profile, region);
    forget_own_ssm_session(id);
  });
}

// None when the file grew past the data folder's limit meanwhile.
std::optional<std::string> read_all(int fd) {
  std::string text;
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string();
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > base::data_file_limit) return std::nullopt;
    offset += n;
  }
  if (!base::is_valid_utf8(text)) return std::string();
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

struct PassResult {
  Entries live;  // as read, before the change
  Entries left;  // forwards of gone processes, now this process's to end
};

// One pass of the update protocol, under the file's lock. A forward entry of
// a gone process is not dropped but taken over: written back with this
// process's id, so that no other pass ends it too, and ended by the caller
// once the lock is released.
PassResult update_under_lock(const std::function<void(Entries&)>& change) {
  const auto path = own_sessions_file_path();
  if (!path) return {};
  // Owner-only like every state file of the data folder. Another program
  // may have put a FIFO, a device or a huge file in its place: such a file
  // is neither waited on, read nor rewritten, and no session is recorded.
  base::UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > base::data_file_limit) {
    return {};
  }
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  const auto read = read_all(fd.get());
  if (!read) return {};
  const std::string& before = *read;
  PassResult result;
  Entries after;
  for (auto& entry : parse_own_ssm_sessions(before)) {
    if (process_alive(entry.pid)) {
      result.live.push_back(entry);
      after.push_back(std::move(entry));
    } else if (entry.run) {
      entry.pid = static_cast<std::uint32_t>(::getpid());
      result.left.push_back(entry);
      after.push_back(std::move(entry));
    }
  }
  change(after);
  const std::string text = file_text(after);
  if (text != before) rewrite(fd.get(), text);
  return result;  // the lock goes with the descriptor
}

Entries update_own_sessions(const std::function<void(Entries&)>& change) {
  auto result = update_under_lock(change);
  for (const auto& entry : result.left) {
    try {
      end_left_forward(entry);
    } catch (...) {
      // Never fails (a thread that cannot start): the entry, now this
      // process's, is taken up again after this process has gone.
    }
  }
  return std::move(result.live);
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
    const auto third_tab = rest.find('\t');
    entries.push_back({std::string(line.substr(0, first_tab)), *pid, std::string(rest.substr(0, third_tab)),
                       third_tab == std::string_view::npos ? std::nullopt : parse_run(rest.substr(third_tab + 1))});
  }
  return entries;
}

std::vector<OwnSsmSession> read_own_ssm_sessions() {
  return update_own_sessions([](Entries&) {});
}

void record_own_ssm_session(std::string_view session_id, std::string_view target,
                            std::optional<SsmForwardRun> run) {
  update_own_sessions([&](Entries& entries) {
    std::erase_if(entries, [&](const OwnSsmSession& entry) { return entry.session_id == session_id; });
    entries.push_back(
        {std::string(session_id), static_cast<std::uint32_t>(::getpid()), std::string(target), std::move(run)});
  });
}

void end_ssm_forwards_of_gone_processes() {
  update_own_sessions([](Entries&) {});
}

void forget_own_ssm_session(std::string_view session_id) {
  update_own_sessions([&](Entries& entries) {
    std::erase_if(entries, [&](const OwnSsmSession& entry) { return entry.session_id == session_id; });
  });
}

}  // namespace vesk::core
