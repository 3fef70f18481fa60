#include "core/aws/forward/ssm_forward.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/async/sleep.h"
#include "base/json/writer.h"
#include "base/process/process_tree.h"
#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "base/time/unix_millis.h"
#include "core/aws/aws_cli.h"
#include "core/aws/aws_errors.h"
#include "core/aws/forward/forward_end.h"
#include "core/aws/forward/outside_forward.h"
#include "core/aws/forward/port_listener.h"
#include "core/aws/own_ssm_sessions.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kConnectPollInterval = 200ms;
constexpr auto kSessionIdPollInterval = 50ms;
constexpr int kSessionIdPolls = 10;
constexpr const char* kPortForwardDocument = "AWS-StartPortForwardingSessionToRemoteHost";

void append_list_member(std::string& json, std::string_view key, std::string_view value) {
  base::json::write_string(json, key);
  json += ":[";
  base::json::write_string(json, value);
  json += ']';
}

std::string session_parameters(std::string_view host, std::uint16_t remote_port, std::uint16_t local_port) {
  std::string json = "{";
  append_list_member(json, "host", host);
  json += ',';
  append_list_member(json, "portNumber", std::to_string(remote_port));
  json += ',';
  append_list_member(json, "localPortNumber", std::to_string(local_port));
  json += '}';
  return json;
}

// One TCP connection attempt to the forward's port, closed at once.
base::Async<bool> port_accepts(std::uint16_t port) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  co_return !ec;
}

// Where the wanted port is held by someone else: that holder, when it is a
// trusted port-forward session, adopted; otherwise why the port cannot be
// used.
base::Async<Result<SsmForward>> use_busy_port(LocalPortFailure failure, std::optional<std::uint16_t> wanted,
                                              std::optional<pid_t> accepted_outside_pid, const AwsBinaries& tools,
                                              const SsmSettings& settings, std::string_view remote_host,
                                              std::uint16_t remote_port) {
  // A port held by another forward of this process is never adopted: that
  // forward ends with its own handle, and the tunnel runtime must see the
  // hint that says it is one of ours.
  if (failure.held_by_this_process || !wanted) co_return fail(std::move(failure.error));
  const auto port = *wanted;
  auto outside = co_await base::run_blocking([port] { return inspect_port_listener(port); });
  if (!outside || !may_adopt_outside_forward(outside->pid, tools)) co_return fail(std::move(failure.error));

  const bool matches = outside->target == base::trim_white_space(settings.target) &&
                       ascii_iequals(outside->host, base::trim_white_space(remote_host)) &&
                       outside->remote_port == remote_port;
  if (matches || (accepted_outside_pid && *accepted_outside_pid == outside->pid)) {
    co_return adopt_outside_forward(port, outside->pid, std::move(outside->listener));
  }
  co_return fail(std::move(failure.error)
                     .replace_hint(fmt::format("{} forwards it to {}, not to this tunnel's database. Use that "
                                               "session, or pick another local port.",
                                               outside->listener, describe_forward_target(*outside))));
}

base::ChildCommand forward_command(const std::filesystem::path& aws_path, const SsmSettings& settings,
                                   const std::optional<std::string>& profile,
                                   const std::optional<std::string>& region, std::string parameters) {
  std::vector<std::string> args{"ssm", "start-session"};
  // Each value is joined to its option when it begins with "-", so that the
  // tool can never read the owner's text as an option of its own.
  append_aws_option(args, "--target", settings.target);
  append_aws_option(args, "--document-name", kPortForwardDocument);
  append_aws_option(args, "--parameters", parameters);
  if (profile) append_aws_option(args, "--profile", *profile);
  if (region) append_aws_option(args, "--region", *region);
  auto command = aws_command(aws_path, std::move(args));
  command.new_process_group = true;
  // The plugin and whatever it starts stay under the tool even when they
  // leave its group or outlive their own parent, so the forward's end (or a
  // later start of the app, should this process die) finds them all.
  command.keep_descendants = true;
  return command;
}

base::Async<Result<SsmForward>> start_forward(std::optional<pid_t> accepted_outside_pid,
                                              std::chrono::milliseconds time_limit, AwsBinaries tools,
                                              SsmSettings settings, std::string remote_host,
                                              std::uint16_t remote_port) {
  if (!tools.aws) co_return fail(aws_cli_missing_error());
  if (!tools.plugin) {
    co_return fail(VeskError(ErrorKind::Other, "The Session Manager plugin is not installed")
                       .with_hint("brew install --cask session-manager-plugin"));
  }

  const auto wanted = settings.local_port;
  auto choice = co_await base::run_blocking([wanted] { return choose_local_port(wanted); });
  if (!choice) {
    co_return co_await use_busy_port(std::move(choice.error()), wanted, accepted_outside_pid, tools, settings,
                                     remote_host, remote_port);
  }

  const auto profile = non_blank_trimmed(settings.profile);
  const auto region = non_blank_trimmed(settings.region);
  auto command = forward_command(tools.aws->path, settings, profile, region,
                                 session_parameters(remote_host, remote_port, choice->port));
  auto child = base::ChildProcess::spawn(command);
  if (!child) {
    co_return fail(VeskError(ErrorKind::Other, "Could not start the AWS CLI").with_detail(child.error().message()));
  }

  // From here on, every failure drops `forward`, which stops all of it.
  SsmForward forward;
  forward.output = std::make_shared<ForwardOutput>();
  forward.process_group = child->pid();
  forward.aws_path = tools.aws->path;
  forward.profile = profile;
  forward.region = region;
  forward.local_port = choice->port;
  forward.reserved_port = std::move(choice->reservation);
  const auto executor = co_await asio::this_coro::executor;
  forward.stdout_readers.emplace_back(base::spawn(executor, read_forward_stdout(child->take_stdout(), forward.output)));
  auto stderr_task = base::spawn(executor, read_forward_stderr(child->take_stderr(), forward.output));
  forward.stderr_reader_state = stderr_task.core();
  forward.stderr_reader.emplace(std::move(stderr_task));
  forward.child.emplace(std::move(*child));
  forward.started_ms = base::unix_time_ms();
  const auto started = std::chrono::steady_clock::now();

  for (;;) {
    const auto exited = forward.child->try_wait();
    if (exited && *exited) {
      co_await await_stderr_reader(forward);
      co_return fail(aws_error_from_output(copy_error_output(forward.output)));
    }
    if (co_await port_accepts(forward.local_port)) break;
    if (std::chrono::steady_clock::now() - started >= time_limit) {
      const std::string output = copy_error_output(forward.output);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
      co_return fail(VeskError(ErrorKind::Unreachable, fmt::format("The AWS session did not open in {} s", seconds))
                         .with_detail(output_tail(base::trim_white_space(output))));
    }
    co_await base::sleep_for(kConnectPollInterval);
  }

  for (int poll = 0; poll < kSessionIdPolls; ++poll) {
    forward.session_id = copy_session_id(forward.output);
    if (forward.session_id) break;
    co_await base::sleep_for(kSessionIdPollInterval);
  }
  forward.started_ms = base::unix_time_ms();
  if (forward.session_id) {
    // Named before the await: GCC 12 relocates a lambda temporary with
    // captured strings inside a coroutine frame bytewise, which breaks them.
    std::string id = *forward.session_id;
    std::string target(base::trim_white_space(settings.target));
    // The run is named as it is now: its pid alone could name a stranger by
    // the time another process reads the entry.
    std::optional<SsmForwardRun> run;
    if (auto identity = base::process_identity(forward.child->pid())) {
      run = SsmForwardRun{static_cast<std::uint32_t>(forward.child->pid()), std::move(*identity),
                          forward.aws_path.string(), profile.value_or(""), region.value_or("")};
    }
    auto record = [id = std::move(id), target = std::move(target), run = std::move(run)] {
      record_own_ssm_session(id, target, run);
    };
    co_await base::run_blocking(std::move(record));
  }
  co_return std::move(forward);
}

}  // namespace

base::Async<Result<SsmForward>> start_ssm_forward(std::chrono::milliseconds time_limit, const AwsBinaries& tools,
                                                  const SsmSettings& settings, std::string remote_host,
                                                  std::uint16_t remote_port) {
  // Copies taken here, not in the coroutine: the caller's records need not
  // outlive the call.
  return start_forward(std::nullopt, time_limit, tools, settings, std::move(remote_host), remote_port);
}

base::Async<Result<SsmForward>> start_ssm_forward_for_tunnel(std::optional<pid_t> accepted_outside_pid,
                                                             std::chrono::milliseconds time_limit,
                                                             const AwsBinaries& tools, const SsmSettings& settings,
                                                             std::string remote_host, std::uint16_t remote_port) {
  return start_forward(accepted_outside_pid, time_limit, tools, settings, std::move(remote_host), remote_port);
}

}  // namespace vesk::core
