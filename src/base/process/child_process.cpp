#include "base/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/process/spawn_parts.h"

namespace vesk::base {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

ExitStatus exit_status_of(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {};
}

// Owns the spawn attribute records for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Between fork and exec only async-signal-safe calls: another thread may
// have held a lock at the fork that the child's copy never releases.
[[noreturn]] void become_child(const ChildCommand& command, pid_t parent, int out_write, int err_write, int report,
                               char* const* argv, char* const* envp) {
  int failed = 0;
  // Set before anything else runs; a parent that ended before the setting
  // took hold is caught by the check after it.
  if (command.end_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
    failed = errno != 0 ? errno : ESRCH;
  }
  // Kept through exec, unlike across fork.
  if (failed == 0 && command.keep_descendants && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) failed = errno;
  if (failed == 0 && command.new_process_group && ::setpgid(0, 0) != 0) failed = errno;
  const auto route = [&](int from, int to, int null_flags) {
    if (failed != 0) return;
    if (from < 0) {
      from = ::open("/dev/null", null_flags | O_CLOEXEC);
      if (from < 0) {
        failed = errno;
        return;
      }
    }
    if (::dup2(from, to) < 0) failed = errno;
  };
  route(command.input_fd, STDIN_FILENO, O_RDONLY);
  route(out_write, STDOUT_FILENO, O_WRONLY);
  route(err_write, STDERR_FILENO, O_WRONLY);
  if (failed == 0) {
    // Everything above the standard three closes at exec (the report pipe
    // with it, which tells the parent the exec happened).
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(command.program.c_str(), argv, envp);
    failed = errno;
  }
  (void)!::write(report, &failed, sizeof failed);
  ::_exit(127);
}

// The fork-and-exec start, for children that must end with their parent or
// keep their descendants: posix_spawn has no way to ask for either.
std::expected<pid_t, std::error_code> fork_child(const ChildCommand& command, int out_write, int err_write,
                                                 char* const* argv, char* const* envp) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd report_read(report[0]), report_write(report[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) become_child(command, parent, out_write, err_write, report_write.get(), argv, envp);
  report_write.reset();
  int failed = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return pid;  // closed by the exec
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(std::error_code(failed, std::system_category()));
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, UniqueFd out, UniqueFd err) noexcept
    : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    finish();
    pid_ = std::exchange(other.pid_, -1);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { finish(); }

void ChildProcess::finish() noexcept {
  // Close our reading ends first: a child blocked writing to a full pipe then
  // fails instead of waiting for a reader that is gone.
  stdout_.reset();
  stderr_.reset();
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  // A killed process ends at once unless the kernel holds it in an
  // uninterruptible wait; either way it must be reaped to leave no zombie.
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const ChildCommand& command) {
  SpawnSetup setup;
  UniqueFd out_read, out_write, err_read, err_write;
  auto make_pipe = [](UniqueFd& read_end, UniqueFd& write_end) -> std::error_code {
    int fds[2];
    // Close-on-exec, so a child started at the same moment by another thread
    // never inherits our write end and keeps our read from seeing the end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return {};
  };

  auto* actions = &setup.actions;
  int rc = command.input_fd >= 0 ? posix_spawn_file_actions_adddup2(actions, command.input_fd, STDIN_FILENO)
                                 : posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && command.out == ChildStream::Pipe) {
    if (auto ec = make_pipe(out_read, out_write)) return std::unexpected(ec);
    rc = posix_spawn_file_actions_adddup2(actions, out_write.get(), STDOUT_FILENO);
  } else if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0 && command.err == ChildStream::Pipe) {
    if (auto ec = make_pipe(err_read, err_write)) return std::unexpected(ec);
    rc = posix_spawn_file_actions_adddup2(actions, err_write.get(), STDERR_FILENO);
  } else if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened elsewhere without close-on-exec stay out of the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);

  // A server ignores SIGPIPE and may block signals in its threads; both would
  // be inherited through exec and change how the program behaves.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes, flags);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));

  auto argv_texts = child_argv(command);
  auto argv = c_string_pointers(argv_texts);
  auto env_texts = child_environment(command);
  auto envp = c_string_pointers(env_texts);

  if (command.end_with_parent || command.keep_descendants) {
    auto forked = fork_child(command, out_write.get(), err_write.get(), argv.data(), envp.data());
    if (!forked) return std::unexpected(forked.error());
    return ChildProcess(*forked, std::move(out_read), std::move(err_read));
  }
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, command.program.c_str(), actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return ChildProcess(pid, std::move(out_read), std::move(err_read));
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  if (pid_ < 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done < 0) return std::unexpected(forget_if_gone());
  if (done == 0) return std::optional<ExitStatus>();
  pid_ = -1;
  return std::optional<ExitStatus>(exit_status_of(status));
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  if (pid_ < 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(forget_if_gone());
  }
  pid_ = -1;
  return exit_status_of(status);
}

std::error_code ChildProcess::forget_if_gone() noexcept {
  const auto error = last_error();
  // Someone else reaped it: the pid may already name another process, which
  // must never receive our kill.
  if (errno == ECHILD) pid_ = -1;
  return error;
}

void ChildProcess::kill() noexcept {
  if (pid_ >= 0) ::kill(pid_, SIGKILL);
}

void ChildProcess::kill_group() noexcept {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

}  // namespace vesk::base
