/*
 * Decides whether a process outside the app may serve as a forward, and builds the handle that
 * stands for it. The decision rests on what the kernel reports under /proc about owner and
 * executable; a process that cannot be read there is refused.
 */
#include "core/aws/forward/outside_forward.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/time/unix_millis.h"

namespace vesk::core {

namespace {

// The real and effective user ids from /proc/<pid>/status.
bool runs_as_this_user(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    long real = -1, effective = -1;
    ids >> real >> effective;
    const auto me = static_cast<long>(::geteuid());
    // A line such as "Uid: 1000 1000 1000 1000" lists the real id first, then the effective one.
    // Both must match, so a set-user-ID program running as another user is refused.
    return ids && real == me && effective == me;
  }
  return false;
}

bool same_file(const struct stat& a, const std::filesystem::path& path) {
  struct stat b {};
  // Device and inode identify the file, and stat follows links, so a tool path that is a symlink
  // still matches.
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool may_adopt_outside_forward(pid_t pid, const AwsBinaries& tools) {
  if (pid <= 0 || !runs_as_this_user(pid)) return false;
  // The running image itself, whatever name or link it was started by.
  struct stat executable {};
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &executable) != 0) return false;
  return (tools.aws && same_file(executable, tools.aws->path)) ||
         (tools.plugin && same_file(executable, tools.plugin->path));
}

SsmForward adopt_outside_forward(std::uint16_t local_port, pid_t pid, std::string listener) {
  SsmForward forward;
  forward.outside_listener = std::move(listener);
  forward.outside_pid = pid;
  forward.local_port = local_port;
  // A fresh record has no session id, so end_ssm_forward finds no AWS session to terminate.
  forward.output = std::make_shared<ForwardOutput>();
  forward.started_ms = base::unix_time_ms();
  return forward;
}

}  // namespace vesk::core
