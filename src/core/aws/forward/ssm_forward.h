#pragma once
// AWS Systems Manager port forwards: the `aws` tool started as a child that
// hands the session to the Session Manager plugin, which listens on a port of
// 127.0.0.1 and carries every connection made to it to the remote host.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "base/async/task.h"
#include "base/process/child_process.h"
#include "core/aws/aws_binaries.h"
#include "core/aws/forward/forward_output.h"
#include "core/aws/forward/local_port.h"
#include "core/aws/ssm_settings.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The handle of one running forward, or of a forward opened outside the app
// that it stands for. Moved, never copied; dropping it stops the forward and
// ends its AWS session (end_ssm_forward). A moved-from handle holds nothing
// and does nothing when dropped.
class SsmForward {
 public:
  SsmForward() = default;
  SsmForward(SsmForward&& other) noexcept;
  SsmForward& operator=(SsmForward&& other) noexcept;
  SsmForward(const SsmForward&) = delete;
  SsmForward& operator=(const SsmForward&) = delete;
  ~SsmForward();

  // The `aws` tool; absent for a forward opened outside. Killed (SIGKILL)
  // when the handle goes while it still runs.
  std::optional<base::ChildProcess> child;
  pid_t process_group = 0;         // the child's group (its pid); 0 for an adopted forward
  std::filesystem::path aws_path;  // for ending the session; empty for an adopted forward
  std::optional<std::string> profile;  // as passed to the tool
  std::optional<std::string> region;   // as passed to the tool
  std::optional<std::string> session_id;
  std::optional<std::string> outside_listener;  // who holds the port, for an adopted forward
  pid_t outside_pid = 0;
  std::uint16_t local_port = 0;
  PortReservation reserved_port;  // released last when the handle goes
  std::shared_ptr<ForwardOutput> output;
  std::vector<base::AbortOnDrop<void>> stdout_readers;
  std::optional<base::AbortOnDrop<void>> stderr_reader;
  // Lets a watch wait for the standard-error reader without owning it.
  std::shared_ptr<base::detail::TaskCore> stderr_reader_state;
  std::uint64_t started_ms = 0;  // since the Unix epoch, when the forward was ready
};

// Starts a forward of 127.0.0.1 to `remote_host`:`remote_port` through the
// settings' target, waiting at most `time_limit` for the local port to open.
base::Async<Result<SsmForward>> start_ssm_forward(std::chrono::milliseconds time_limit, const AwsBinaries& tools,
                                                  const SsmSettings& settings, std::string remote_host,
                                                  std::uint16_t remote_port);

// The same for the tunnel runtime and the `ssm` command: a forward opened
// outside the app by the process `accepted_outside_pid` is adopted even when
// it leads elsewhere.
base::Async<Result<SsmForward>> start_ssm_forward_for_tunnel(std::optional<pid_t> accepted_outside_pid,
                                                             std::chrono::milliseconds time_limit,
                                                             const AwsBinaries& tools, const SsmSettings& settings,
                                                             std::string remote_host, std::uint16_t remote_port);

}  // namespace vesk::core
