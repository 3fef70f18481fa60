#include "base/process/detached_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "base/fs/unique_fd.h"
#include "base/process/spawn_parts.h"

namespace vesk::base {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Between fork and exec only async-signal-safe calls: this process may have
// other threads, whose locks the copy inherits held.
[[noreturn]] void become_program(const char* program, char* const* argv, char* const* envp, int report_fd) {
  // The report pipe moves to descriptor 3 first, so closing everything above
  // it leaves exactly the standard streams and the report.
  if (report_fd != 3) {
    if (::dup2(report_fd, 3) < 0) ::_exit(127);
  }
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  ::syscall(SYS_close_range, 4U, UINT_MAX, 0U);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) ::_exit(127);
  for (int stream = 0; stream < 3; ++stream) {
    if (null_fd != stream && ::dup2(null_fd, stream) < 0) ::_exit(127);
  }
  if (null_fd > 3) ::close(null_fd);
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &plain, nullptr);
  }
  ::execve(program, argv, envp);
  const int error = errno;
  [[maybe_unused]] auto written = ::write(3, &error, sizeof(error));
  ::_exit(127);
}

}  // namespace

std::expected<void, std::error_code> start_detached(const ChildCommand& command) {
  auto argv_texts = child_argv(command);
  auto argv = c_string_pointers(argv_texts);
  auto env_texts = child_environment(command);
  auto envp = c_string_pointers(env_texts);

  // The program's start is reported on a pipe that only a failed exec
  // writes to; a successful exec closes it (close-on-exec).
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd report_read(fds[0]);
  UniqueFd report_write(fds[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(last_error());
  if (middle == 0) {
    const pid_t program = ::fork();
    if (program == 0) become_program(command.program.c_str(), argv.data(), envp.data(), report_write.get());
    if (program < 0) {
      const int error = errno;
      [[maybe_unused]] auto written = ::write(report_write.get(), &error, sizeof(error));
    }
    ::_exit(0);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  int error = 0;
  ssize_t got;
  while ((got = ::read(report_read.get(), &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof(error))) return std::unexpected(std::error_code(error, std::system_category()));
  return {};
}

}  // namespace vesk::base
