#pragma once
// One run of a dump or restore program under a job: the program in a
// process group of its own, its standard error kept (the last 32 KiB, the
// password masked), progress from the size of the file it writes, and a
// stop of the job killing the whole group. The group is killed while its
// leader is still unreaped, so a recycled group id is never signalled.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "base/json/value.h"
#include "core/error/vesk_error.h"
#include "engine/store/job_registry.h"
#include "engine/transfer/backup_tools.h"

namespace vesk::engine {

inline constexpr std::size_t tool_stderr_limit = 32768;

// How a tool run ended by itself.
struct ToolOutcome {
  std::string tool;        // the program's file name, "pg_dump"
  std::string error_text;  // standard error's tail, the password as "***"
  bool exited = false;     // ended by exiting, not by a signal
  std::uint8_t code = 0;
  std::uint8_t signal = 0;
  std::string status;  // "success", "signal" or "failed"
};

struct ToolRun {
  ToolCommand command;
  // The file the tool writes, whose size is reported as progress.
  std::optional<std::filesystem::path> progress_file;
  // Replaced by "***" in everything kept of standard error.
  std::optional<std::string> password;
  // Runs beside the tool, given its process id, until the tool ends.
  std::function<base::Async<void>(pid_t)> watch;
  // Awaited (a few seconds at most) when the job is stopped, before the
  // tool is killed: what the tool left running on a server is ended there.
  std::function<base::Async<void>(pid_t)> before_stop;
};

// Runs the tool to its end, or until the job is stopped (kind Cancelled,
// "Stopped") or gone. Failures to start or wait for it are kind Other.
base::Async<core::Result<ToolOutcome>> supervise_tool(ToolRun run, const JobHandle& job);

// The status word of an exit: "success" (code 0), "signal" (signals 1 to
// 126), "failed" otherwise.
std::string_view tool_status(bool exited, std::uint8_t code, std::uint8_t signal);

// Every occurrence of a non-empty password replaced by "***".
std::string mask_password(std::string text, const std::optional<std::string>& password);

// The job payloads of a tool run.
base::json::Value started_payload(std::string_view operation, std::string_view tool, std::string_view path,
                                  std::string_view message);
base::json::Value progress_payload(std::uint64_t bytes);
base::json::Value exit_payload(const ToolOutcome& outcome);
base::json::Value cancelled_exit_payload(std::string_view tool);
base::json::Value done_payload(std::string_view operation, std::string_view message, std::string_view path,
                               std::optional<std::uint64_t> bytes);

// What a tool's standard error says went wrong: its last error line (a
// server's "ERROR:" as psql, pg_dump and pg_restore relay it, mysql's
// "ERROR 1064 (42000) at line 3: ...", a tool's "name: error: ...") with
// the DETAIL and HINT lines after it, never the caret, LINE, CONTEXT,
// "Command was" or "Query was" lines that only echo the statement; without
// an error line, the last other non-empty line; each line cut at 300
// characters.
std::string tool_error_line(std::string_view error_text);

// "The {operation} failed: {tool_error_line}".
core::VeskError tool_failure_error(std::string_view operation, const ToolOutcome& outcome);
core::VeskError stopped_error();

// Has the run bound the tool's lock waits (`watch_tool_lock_waits`, noting
// in `state` when it ended one) and end its server sessions on a stop.
void watch_tool_sessions_of(ToolRun& run, ToolSessionPlan plan, std::shared_ptr<ToolWatchState> state);

// Whether the tool's error says a lock wait ended it: the app's cancel, or
// the server's own lock time-out.
bool ended_by_lock_wait(const ToolOutcome& outcome, const ToolWatchState& state);

// The error of a tool that did not succeed: a lock wait's ending says so
// ("The {operation} waited too long for a lock another session holds",
// naming the table when the tool did), anything else as
// `tool_failure_error`.
core::VeskError tool_run_failure(std::string_view operation, const ToolOutcome& outcome,
                                 const ToolWatchState& state);

void remove_file_quietly(const std::filesystem::path& path);

}  // namespace vesk::engine
