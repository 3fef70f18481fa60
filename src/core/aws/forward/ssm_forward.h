#pragma once
// AWS Systems Manager port forwards: the `aws` tool started as a child that
// hands the session to the Session Manager plugin, which listens on a port of
// 127.0.0.1 and carries every connection made to it to the remote host.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "base/async/task.h"
#include "base/process/child_process.h"
#include "core/aws/aws_binaries.h"
#include "core/aws/ssm_settings.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// What the forward's output readers learned; shared by the handle and its
// two readers, guarded by `mutex`.
struct ForwardOutput {
  std::mutex mutex;
  std::string output;                     // the last 4,096 bytes of standard error
  std::optional<std::string> session_id;  // read from standard output
};

// The handle of one running forward. Moved, never copied; dropping it stops
// the forward and ends its AWS session.
class SsmForward {
 public:
  SsmForward() = default;
  SsmForward(SsmForward&&) noexcept = default;
  SsmForward& operator=(SsmForward&&) noexcept = default;
  SsmForward(const SsmForward&) = delete;
  SsmForward& operator=(const SsmForward&) = delete;
  ~SsmForward();

  std::optional<base::ChildProcess> child;  // absent for a forward opened outside
  pid_t process_group = 0;                  // 0 for an adopted forward
  std::filesystem::path aws_path;           // empty for an adopted forward
  std::optional<std::string> profile;
  std::optional<std::string> region;
  std::optional<std::string> session_id;
  std::optional<std::string> outside_listener;
  pid_t outside_pid = 0;
  std::uint16_t local_port = 0;
  std::optional<std::uint16_t> reserved_port;
  std::shared_ptr<ForwardOutput> output;
  std::vector<base::AbortOnDrop<void>> stdout_readers;
  std::optional<base::AbortOnDrop<void>> stderr_reader;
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
