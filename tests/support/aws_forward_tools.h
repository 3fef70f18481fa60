#pragma once
// The stand-in `aws` tool and Session Manager plugin of the SSM forward
// tests (vesk_test_aws): its copies in a folder of their own, the
// environment that makes the app use them, and what their runs logged.

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::test {

// The processes of the forwards whose stand-ins logged into `log` since it
// was last cleared: the tool and the plugin log their runs, the plugin and
// its helpers their pids.
inline std::vector<pid_t> logged_forward_processes(const std::filesystem::path& log) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator(log)) {
    const auto name = entry.path().filename().string();
    if (name.ends_with(".tmp")) continue;
    if (name.starts_with("run-")) pids.push_back(std::stoi(name.substr(4)));
    if (name.starts_with("proc-")) pids.push_back(std::stoi(name.substr(5)));
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

// The stand-in copied in as "aws" and "session-manager-plugin".
class AwsForwardTools {
 public:
  explicit AwsForwardTools(const std::filesystem::path& stand_in) {
    namespace fs = std::filesystem;
    // Readable by every user: a plugin may be run as "nobody".
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    // Copies, not links: each is a file of its own, and the stand-in's own
    // build output is "another program".
    fs::copy_file(stand_in, dir_.path() / "aws");
    fs::copy_file(stand_in, plugin_path());
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path plugin_path() const { return dir_.path() / "session-manager-plugin"; }

 private:
  TempDir dir_;
};

// While it lives, the app finds the tools in `tools_dir` and every run of
// the stand-in is logged in a folder of its own. The stand-in's other
// settings are cleared, so it serves in its usual way unless a test sets one.
class AwsForwardRuns {
 public:
  using Words = std::vector<std::string>;

  explicit AwsForwardRuns(const std::filesystem::path& tools_dir) : bin_dir_("VESK_AWS_BIN_DIR", tools_dir.string()) {}

  const std::filesystem::path& log_dir() const { return log_.path(); }

  // The lines of one run's log: its process group, its AWS_PAGER, then one
  // argument a line.
  Words run_lines(pid_t pid) const {
    const std::string text = read_file(log_.path() / ("run-" + std::to_string(pid)));
    Words lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
  // The words of one run, after its group and pager lines.
  Words run_words(pid_t pid) const {
    auto lines = run_lines(pid);
    return lines.size() < 2 ? Words{} : Words(lines.begin() + 2, lines.end());
  }
  // The plugin that the `aws` run `aws_pid` started; -1 when none did.
  pid_t relay_pid(pid_t aws_pid) const {
    const auto text = read_file(log_.path() / ("relay-" + std::to_string(aws_pid)));
    return text.empty() ? -1 : std::stoi(text);
  }
  // The pids of every finished run log.
  std::vector<pid_t> runs() const {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator(log_.path())) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("run-") && !name.ends_with(".tmp")) pids.push_back(std::stoi(name.substr(4)));
    }
    return pids;
  }
  // Every logged "terminate-session" run's words.
  std::vector<Words> terminate_runs() const {
    std::vector<Words> found;
    for (const pid_t pid : runs()) {
      auto words = run_words(pid);
      if (words.size() >= 2 && words[1] == "terminate-session") found.push_back(std::move(words));
    }
    return found;
  }

 private:
  TempDir log_;
  ScopedEnv e2e_{"VESK_E2E", "1"};
  ScopedEnv bin_dir_;
  ScopedEnv log_env_{"VESK_TEST_AWS_LOG", log_.path().string()};
  ScopedEnv start_mode_{"VESK_TEST_AWS_START", std::nullopt};
  ScopedEnv stderr_text_{"VESK_TEST_AWS_STDERR", std::nullopt};
  ScopedEnv end_after_{"VESK_TEST_AWS_END_AFTER", std::nullopt};
  ScopedEnv terminate_{"VESK_TEST_AWS_TERMINATE", std::nullopt};
  ScopedEnv session_id_{"VESK_TEST_AWS_SESSION_ID", std::nullopt};
};

// Waits, without spinning, until a process (not necessarily our child) has
// ended; false when it still runs after `limit`.
inline bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd watch{fd, POLLIN, 0};
  const bool ended = ::poll(&watch, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return ended;
}

}  // namespace vesk::test
