#pragma once  // Notes on this area: docs/base/process.md
// A process and every process that descends from it, held by pidfds so that
// a pid freed and given to a stranger is never signalled. A process group
// does not hold such a tree: a descendant may leave the group (setsid) or
// ignore the group's signal, and still hold a port or a session open.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fs/unique_fd.h"

namespace vesk::base {

// What tells a process apart from a later one given the same pid: its start
// time (clock ticks after boot) and the executable it runs.
struct ProcessIdentity {
  std::uint64_t start_ticks = 0;
  std::string executable;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The identity of the process `pid` now; none when there is no such process
// or it cannot be read.
std::optional<ProcessIdentity> process_identity(pid_t pid);

class ProcessTree {
 public:
  ProcessTree() = default;
  ProcessTree(ProcessTree&&) noexcept = default;
  ProcessTree& operator=(ProcessTree&&) noexcept = default;

  // `root` and its descendants as they are now. The root must be a child of
  // this process not yet reaped, so that its pid cannot name anyone else.
  // An empty tree for a pid <= 0.
  static ProcessTree of_child(pid_t root);

  // The same for a process that is not our child: held only when `pid` is
  // still the process `expected` describes, checked after its pidfd was
  // opened (so the pidfd is that process).
  static std::optional<ProcessTree> of_process(pid_t pid, const ProcessIdentity& expected);

  // Stops every member (SIGSTOP cannot be ignored, and a stopped process
  // cannot start another), takes in every descendant found until no new
  // one appears, then kills them all (SIGKILL) and waits, at most `limit`,
  // until each has ended. Reaps none: the root's owner reaps it, the others
  // belong to whoever their parent is by then.
  void kill_all(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Member {
    pid_t pid = -1;
    UniqueFd pidfd;
  };

  // Adds the descendants of the live members found in one look at /proc;
  // stops each one added when `stop` is set. True when any was added.
  bool take_in_descendants(bool stop);

  std::vector<Member> members_;
};

}  // namespace vesk::base
