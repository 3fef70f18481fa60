/*
 * Keeps one background task per wanted tunnel and brings that set in line with the saved catalog.
 * start_tunnel stops the tasks whose entry is gone, unwanted or changed, then spawns the missing
 * ones. Each task runs run_tunnel, which opens a forward, watches it until it ends, and then
 * retries or parks. Tasks report through a status table they share with the runtime; stopping a
 * tunnel ends its task first and clears its status after.
 */
#include "server/tunnel/tunnel_runtime.h"

#include <fmt/format.h>
#include <sys/types.h>

#include <utility>
#include <vector>

#include "base/async/sleep.h"
#include "base/runtime/run_blocking.h"
#include "core/aws/aws_binaries.h"
#include "core/aws/aws_errors.h"
#include "core/aws/aws_profiles.h"
#include "core/aws/forward/forward_end.h"
#include "core/aws/forward/outside_forward.h"
#include "core/aws/forward/port_listener.h"
#include "core/aws/forward/ssm_forward.h"
#include "server/tunnel/tunnel_catalog.h"

namespace vesk::server {

namespace {

using namespace std::chrono_literals;

constexpr auto kPortOpenLimit = 30s;
constexpr std::string_view kPortInUseEnding = " on this Mac is already in use";

// An empty profile or region is handed to the AWS code as absent, not as a name of length zero.
std::optional<std::string> non_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A forward without an outside listener needs no note. When an outside pid was accepted, the port
// is inspected again to name the forward's target; if nothing is found there any more, the shorter
// "Shared with" text is used.
base::Async<std::optional<std::string>> connected_note(const core::SsmForward& forward, const TunnelConfig& config,
                                                       std::optional<std::uint32_t> outside_pid) {
  if (!forward.outside_listener) co_return std::nullopt;
  const std::string& label = *forward.outside_listener;
  if (outside_pid) {
    auto port = config.local_port;
    auto inspect = [port] { return core::inspect_port_listener(port); };
    if (auto listener = co_await base::run_blocking(std::move(inspect))) {
      co_return fmt::format("Using {}, which forwards to {}. It was opened outside VESK.", label,
                            core::describe_forward_target(*listener));
    }
  }
  co_return fmt::format("Shared with {}, which opened this tunnel outside VESK.", label);
}

// Only an Auth error with an AWS failure title can ask for a sign-in. A listed profile then
// answers with its sso flag, so one with static keys gives false; a profile that is not in the
// list gives true.
base::Async<bool> needs_sign_in(const core::VeskError& error, const std::string& profile) {
  if (error.kind != core::ErrorKind::Auth || !core::is_aws_failure_title(error.message)) co_return false;
  auto list = [] { return core::list_aws_profiles(); };
  const auto profiles = co_await base::run_blocking(std::move(list));
  for (const auto& known : profiles) {
    if (known.name == profile) co_return known.sso;
  }
  co_return true;
}

base::Async<bool> can_use_outside(const core::VeskError& error, std::uint16_t local_port,
                                  std::optional<std::uint32_t> outside_pid) {
  if (error.message.size() < 30 || !error.message.ends_with(kPortInUseEnding)) co_return false;
  // A port held by another VESK tunnel is not an outside session, so it is not offered as one.
  if (error.hint && error.hint->starts_with("Another VESK tunnel")) co_return false;
  auto listener = co_await usable_outside_listener(local_port);
  if (!listener) co_return false;
  // A listener whose pid was already accepted is not offered again, since accepting it led to this
  // same failure.
  co_return !(outside_pid && *outside_pid == static_cast<std::uint32_t>(listener->pid));
}

// Never returns; only aborting the task ends it. The loop matters because a single sleep would let
// run_tunnel go on to another attempt after a day.
base::Async<void> wait_for_stop() {
  for (;;) co_await base::sleep_for(24h);
}

base::Async<void> stop_task(RunningTunnel entry) {
  entry.task.abort();
  (void)co_await std::move(entry.task).join();
}

}  // namespace

// Gives the listener on the port only if may_adopt_outside_forward accepts its process. Both
// checks run on the blocking pool, off the caller's executor.
base::Async<std::optional<core::OutsideForward>> usable_outside_listener(std::uint16_t port) {
  auto inspect = [port]() -> std::optional<core::OutsideForward> {
    auto listener = core::inspect_port_listener(port);
    if (!listener || !core::may_adopt_outside_forward(listener->pid, core::find_aws_binaries())) return std::nullopt;
    return listener;
  };
  co_return co_await base::run_blocking(std::move(inspect));
}

TunnelRuntime::TunnelRuntime(boost::asio::any_io_executor executor_in, TunnelServiceContext context_in)
    : executor(std::move(executor_in)), context(std::move(context_in)) {}

// A destructor cannot await, so tasks are aborted but not joined. That works because run_tunnel
// owns its tunnel copy and a share of the status table, and keeps no reference to the runtime.
TunnelRuntime::~TunnelRuntime() {
  for (auto& [id, entry] : running) entry.task.abort();
}

// The parameters are by value because the coroutine outlives the loop in start_tunnel that spawns
// it; config refers to the copy in its own frame.
base::Async<void> run_tunnel(SavedTunnel tunnel, std::optional<std::uint32_t> outside_pid,
                             std::shared_ptr<TunnelStatusTable> statuses,
                             std::chrono::steady_clock::duration retry_pause) {
  const TunnelConfig& config = tunnel.config;
  const core::SsmSettings settings{config.target, non_empty(config.profile), non_empty(config.region),
                                   config.local_port};
  std::optional<pid_t> accepted;
  if (outside_pid) accepted = static_cast<pid_t>(*outside_pid);
  int attempts = 0;
  for (;;) {
    set_tunnel_status(*statuses, tunnel.id, kTunnelConnecting, std::nullopt, false, std::nullopt, false);
    std::optional<core::VeskError> failure;
    {
      const auto tools = core::find_aws_binaries();
      auto forward = co_await core::start_ssm_forward_for_tunnel(accepted, kPortOpenLimit, tools, settings,
                                                                 config.host, config.remote_port);
      if (!forward) {
        failure = std::move(forward.error());
      } else {
        auto note = co_await connected_note(*forward, config, outside_pid);
        set_tunnel_status(*statuses, tunnel.id, kTunnelConnected, std::nullopt, false, std::move(note), false);
        // A connection that came up restores the full retry budget, so only failures in a row
        // count.
        attempts = 0;
        failure = co_await core::watch_ssm_forward_end(*forward);
      }
      // The forward goes here, before the port's listener is looked at.
    }
    // The failed forward is already destroyed here, so its own listener cannot be taken for an
    // outside one.
    const bool sign_in = co_await needs_sign_in(*failure, config.profile);
    const bool outside = co_await can_use_outside(*failure, config.local_port, outside_pid);
    std::string text = failure->message;
    if (failure->hint) text += " " + *failure->hint;
    set_tunnel_status(*statuses, tunnel.id, kTunnelFailed, std::move(text), sign_in, std::nullopt, outside);
    // The first try is not a retry: with kTunnelRetries at 2, attempts is 0, 1 and 2 at three
    // failures in a row, and the third parks the task. An Auth error or a usable outside session
    // parks it at once.
    if (outside || failure->kind == core::ErrorKind::Auth || attempts == kTunnelRetries) {
      // The owner decides what comes next: a restart, or the outside session.
      co_await wait_for_stop();
    }
    ++attempts;
    co_await base::sleep_for(retry_pause);
  }
}

base::Async<core::Result<void>> start_tunnel(TunnelRuntime& runtime) {
  auto load = [store = runtime.context.store] { return load_tunnel_catalog(*store); };
  auto catalog = co_await base::run_blocking(std::move(load));
  // A catalog that cannot be loaded changes nothing; running tunnels go on.
  if (!catalog) co_return core::fail(std::move(catalog.error()));

  // Ids are gathered first because stop_tunnel removes entries from the map this loop walks.
  std::vector<std::string> to_stop;
  for (const auto& [id, entry] : runtime.running) {
    bool current = false;
    for (const auto& saved : catalog->tunnels) {
      current = current || (saved.wanted && saved.id == entry.tunnel.id && saved.config == entry.tunnel.config);
    }
    if (!current) to_stop.push_back(id);
  }
  for (auto& id : to_stop) co_await stop_tunnel(runtime, std::move(id));

  for (const auto& saved : catalog->tunnels) {
    // A parked task still counts as running, so a failed tunnel must be stopped before it can
    // start anew. One stopped above for a changed config is gone from the map and starts again
    // here, without its outside pid, which stop_tunnel erased.
    if (!saved.wanted || runtime.running.contains(saved.id)) continue;
    set_tunnel_status(*runtime.status_table, saved.id, kTunnelConnecting, std::nullopt, false, std::nullopt, false);
    std::optional<std::uint32_t> outside_pid;
    if (auto it = runtime.outside_sessions.find(saved.id); it != runtime.outside_sessions.end()) {
      outside_pid = it->second;
    }
    auto task = base::spawn(runtime.executor, run_tunnel(saved, outside_pid, runtime.status_table, runtime.retry_pause));
    runtime.running.insert_or_assign(saved.id, RunningTunnel{saved, std::move(task)});
  }
  co_return core::Result<void>();
}

base::Async<void> stop_tunnel(TunnelRuntime& runtime, std::string id) {
  // The entry leaves the map before the wait, so no other code finds a half-stopped task. The
  // status goes last, or the ending task could write it back.
  if (auto node = runtime.running.extract(id)) co_await stop_task(std::move(node.mapped()));
  runtime.outside_sessions.erase(id);
  runtime.status_table->remove(id);
}

base::Async<void> stop_all_tunnels(TunnelRuntime& runtime) {
  // Emptying the map first keeps the loop on a local copy that nothing else can change while it
  // waits.
  auto running = std::exchange(runtime.running, {});
  for (auto& [id, entry] : running) co_await stop_task(std::move(entry));
  runtime.outside_sessions.clear();
  runtime.status_table->clear();
}

}  // namespace vesk::server
