#pragma once  // Notes on this area: docs/base/process.md
// Starting outside programs. A program is started from an argument vector,
// never through a shell, so no value can be read as shell syntax. Its
// standard input is the null device unless the caller hands it a descriptor
// to read: a program that stops to ask a question on a terminal would
// otherwise hang the caller.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs/unique_fd.h"

namespace vesk::base {

// Where one output stream of a child goes.
enum class ChildStream : std::uint8_t { Pipe, Null };

// How one child process is started.
struct ChildCommand {
  // The executable's path; it is not looked up on PATH (a relative path is
  // relative to the working folder).
  std::string program;
  // The words after the program's name.
  std::vector<std::string> args;
  // Changes to the inherited environment, applied in order: a value sets the
  // variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  ChildStream out = ChildStream::Pipe;
  ChildStream err = ChildStream::Pipe;
  // A descriptor of the caller's that becomes the child's standard input
  // (borrowed: it must stay open until `spawn` returns); -1 for the null
  // device.
  int input_fd = -1;
  // Starts the child as the leader of a process group of its own (group id =
  // its pid), so that it and every process it starts can be signalled
  // together, and a signal sent to the caller's group does not reach them.
  bool new_process_group = false;
  // The child is killed (SIGKILL) when the thread that started it ends, and
  // so at the latest when this process ends, a crash or SIGKILL included: a
  // tool that writes files must never go on working for an app that is gone.
  // Start such a child only from a thread that lives as long as the work
  // (a runtime worker, not a blocking-pool thread that may idle out).
  bool end_with_parent = false;
  // The child becomes a child subreaper: a process that its descendants
  // leave behind (a parent that ended first, a daemon that forked away)
  // stays in its tree instead of going to init, so that the whole tree can
  // be found from the child and ended with it (`ProcessTree`).
  bool keep_descendants = false;
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // the exit code when it exited by itself, else -1
  int signal = 0;  // the signal that ended it, else 0

  bool success() const noexcept { return signal == 0 && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// One started child. It is the only owner of the child: when the object goes
// while the child has not been waited for, the child is killed (SIGKILL) and
// reaped, so dropping a run never leaves a stray process or a zombie.
class ChildProcess {
 public:
  // Starts the command. Descriptors of this process other than the three
  // standard ones are not passed on, signals blocked or ignored here are
  // restored to their defaults in the child. Fails with the system's error
  // when the program cannot be started (missing, not executable, ...).
  static std::expected<ChildProcess, std::error_code> spawn(const ChildCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }

  // The reading ends of the piped outputs; empty for a stream sent to the
  // null device, or once taken.
  UniqueFd take_stdout() noexcept { return std::move(stdout_); }
  UniqueFd take_stderr() noexcept { return std::move(stderr_); }

  // The status when the child has ended (and is now reaped), none while it
  // runs. Does not block.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Blocks until the child ends and reaps it.
  std::expected<ExitStatus, std::error_code> wait();
  // Sends SIGKILL unless the child was already reaped. The child still has to
  // be waited for (the destructor does that).
  void kill() noexcept;
  // Sends SIGKILL to the process group the child leads (started with
  // `new_process_group`) unless the child was already reaped. Until it is
  // reaped, even when it has ended, its pid and so its group id cannot be
  // given to another process, so this never reaches a stranger's group.
  void kill_group() noexcept;

 private:
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err) noexcept;
  void finish() noexcept;
  std::error_code forget_if_gone() noexcept;

  pid_t pid_ = -1;  // -1 once reaped
  UniqueFd stdout_;
  UniqueFd stderr_;
};

}  // namespace vesk::base
