#include "core/aws/forward/forward_end.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <signal.h>

#include <chrono>
#include <utility>

#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/process/child_exit.h"
#include "base/process/process_tree.h"
#include "base/text/white_space.h"
#include "core/aws/aws_errors.h"
#include "core/aws/aws_sessions.h"
#include "core/aws/cleanup_threads.h"
#include "core/aws/own_ssm_sessions.h"

namespace vesk::core {

namespace {

using namespace std::chrono_literals;

constexpr auto kStderrReaderWait = 500ms;
constexpr auto kOutsideProbeInterval = 1s;

}  // namespace

base::Async<void> await_stderr_reader(SsmForward& forward) {
  const auto state = forward.stderr_reader_state;
  if (!state) co_return;
  (void)co_await base::with_timeout(kStderrReaderWait, state->wait_finished());
}

base::Async<VeskError> watch_ssm_forward_end(SsmForward& forward) {
  if (!forward.child) {
    // Not our child: its end cannot be awaited, only noticed. Any failed
    // probe counts as gone, "not permitted" too, since then the pid no
    // longer names the process that was adopted.
    while (forward.outside_pid > 0 && ::kill(forward.outside_pid, 0) == 0) co_await base::sleep_for(kOutsideProbeInterval);
    co_return VeskError(ErrorKind::Unreachable, "The tunnel opened outside VESK ended")
        .with_hint("VESK connects again when the port is free or the tunnel is back.");
  }
  (void)co_await base::wait_for_exit(*forward.child);
  co_await await_stderr_reader(forward);
  const auto output = copy_error_output(forward.output);
  if (!base::trim_white_space(output).empty()) co_return aws_error_from_output(output);
  co_return VeskError(ErrorKind::Unreachable, "The AWS session ended").with_hint("Connect again to reopen the tunnel.");
}

void end_ssm_forward(SsmForward& forward) noexcept {
  // Taken before the group's SIGTERM: a tool that ends at once would hand
  // its descendants on to init, out of reach.
  base::ProcessTree tree;
  try {
    if (forward.child) tree = base::ProcessTree::of_child(forward.child->pid());
  } catch (...) {
    // Out of memory: the group's signals below still reach most of it.
  }
  // The plugin that the tool started shares its group; both must stop, and
  // the plugin would otherwise keep the port open.
  if (forward.process_group > 0) ::killpg(std::exchange(forward.process_group, 0), SIGTERM);
  forward.stdout_readers.clear();
  forward.stderr_reader.reset();
  forward.stderr_reader_state.reset();

  // The record's id, not the handle's: a start that fails after reading it
  // has not copied it yet, and its session must still be ended.
  if (auto session_id = copy_session_id(forward.output)) {
    try {
      forget_own_ssm_session(*session_id);
      // The tool may take long or hang; the drop must not wait for it.
      spawn_aws_cleanup_thread([aws_path = forward.aws_path, id = std::move(*session_id), profile = forward.profile,
                                region = forward.region] { terminate_session_quietly(aws_path, id, profile, region); });
    } catch (...) {
      // Dropping a handle never fails; the session then runs until AWS ends it.
    }
  }

  // A descendant that ignored SIGTERM, left the group or was left behind by
  // its parent would go on holding the port and the session.
  try {
    tree.kill_all();
  } catch (...) {
  }
  forward.child.reset();
  forward.aws_path.clear();
  forward.profile.reset();
  forward.region.reset();
  forward.session_id.reset();
  forward.outside_listener.reset();
  forward.outside_pid = 0;
  forward.output.reset();
  forward.reserved_port.reset();
}

SsmForward::SsmForward(SsmForward&& other) noexcept
    : child(std::move(other.child)),
      process_group(std::exchange(other.process_group, 0)),
      aws_path(std::move(other.aws_path)),
      profile(std::move(other.profile)),
      region(std::move(other.region)),
      session_id(std::move(other.session_id)),
      outside_listener(std::move(other.outside_listener)),
      outside_pid(std::exchange(other.outside_pid, 0)),
      local_port(std::exchange(other.local_port, 0)),
      reserved_port(std::move(other.reserved_port)),
      output(std::move(other.output)),
      stdout_readers(std::move(other.stdout_readers)),
      stderr_reader(std::move(other.stderr_reader)),
      stderr_reader_state(std::move(other.stderr_reader_state)),
      started_ms(std::exchange(other.started_ms, 0)) {
  // A moved-from optional still holds its (empty) values; clear them so the
  // moved-from handle is plainly empty.
  other.child.reset();
  other.stdout_readers.clear();
  other.stderr_reader.reset();
}

SsmForward& SsmForward::operator=(SsmForward&& other) noexcept {
  if (this != &other) {
    end_ssm_forward(*this);
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}

SsmForward::~SsmForward() { end_ssm_forward(*this); }

}  // namespace vesk::core
