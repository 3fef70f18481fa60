#include "engine/transfer/tool_run.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/process/child_exit.h"
#include "base/text/unicode_text.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace vesk::engine {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace json = base::json;

namespace {

constexpr auto progress_interval = std::chrono::milliseconds(500);
constexpr auto reader_grace = std::chrono::seconds(2);
constexpr auto before_stop_limit = std::chrono::seconds(5);
constexpr std::size_t failure_line_chars = 300;

// Reads standard error to its end (or its first failure) keeping only the
// last bytes, so a tool that writes without end costs a bounded buffer.
base::Async<void> collect_tool_stderr(base::UniqueFd fd, std::shared_ptr<std::string> kept) {
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd.release());
  std::array<char, 4096> buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await stream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    kept->append(buffer.data(), n);
    if (kept->size() > tool_stderr_limit) kept->erase(0, kept->size() - tool_stderr_limit);
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) break;
  }
}

std::optional<std::uint64_t> current_size(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

// Kills what is left of the group if the run is dropped before it ends the
// child itself (the job's task aborted); the child's own drop then kills
// and reaps the leader.
struct GroupGuard {
  base::ChildProcess* child;
  ~GroupGuard() { child->kill_group(); }
};

// Ends a run early: the group and the child killed, the child reaped, the
// reader stopped.
base::Async<void> end_run(base::ChildProcess& child, base::JoinHandle<void> reader) {
  child.kill_group();
  child.kill();
  (void)co_await base::wait_for_exit(child);
  reader.abort();
  (void)co_await std::move(reader).join();
}

// Lines that only point into the statement the tool sent (psql's caret and
// LINE echo, the CONTEXT trace, pg_restore's "Command was" and pg_dump's
// "Query was"), never the reason it failed.
bool is_echo_line(std::string_view line) {
  if (line.find_first_not_of("^ \t") == std::string_view::npos) return true;
  for (std::string_view prefix : {"LINE ", "CONTEXT:", "QUERY:", "Command was:"}) {
    if (line.starts_with(prefix)) return true;
  }
  return line.find("detail: Query was:") != std::string_view::npos;
}

// A line the server's error or the tool's own failure begins with: a
// PostgreSQL "ERROR:" (also "FATAL:", "PANIC:") wherever the tool's prefix
// puts it, a MariaDB "ERROR 1064 (42000) ...", a tool's "name: error: ...".
bool is_error_line(std::string_view line) {
  for (std::string_view mark : {"ERROR:", "FATAL:", "PANIC:", ": error: "}) {
    if (line.find(mark) != std::string_view::npos) return true;
  }
  return line.starts_with("ERROR ") || line.starts_with("error: ");
}

// The explanation the server adds to an error: its DETAIL and HINT lines,
// also as pg_dump and pg_restore relay them ("pg_dump: detail: ...").
bool is_explanation_line(std::string_view line) {
  if (line.starts_with("DETAIL:") || line.starts_with("HINT:")) return true;
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view rest = line.substr(colon + 2);
  return (rest.starts_with("detail: ") || rest.starts_with("hint: ")) && !is_echo_line(line);
}

std::string cut_line(std::string_view line) {
  if (base::count_code_points(line) > failure_line_chars) {
    return std::string(base::first_code_points(line, failure_line_chars)) + "...";
  }
  return std::string(line);
}

}  // namespace

std::string_view tool_status(bool exited, std::uint8_t code, std::uint8_t signal) {
  if (exited && code == 0) return "success";
  if (!exited && signal >= 1 && signal <= 126) return "signal";
  return "failed";
}

std::string mask_password(std::string text, const std::optional<std::string>& password) {
  if (!password || password->empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(*password, at)) != std::string::npos) {
    text.replace(at, password->size(), "***");
    at += 3;
  }
  return text;
}

base::Async<core::Result<ToolOutcome>> supervise_tool(ToolRun run, const JobHandle& job) {
  base::ChildCommand& command = run.command.command;
  const std::string tool = fs::path(command.program).filename().string();
  command.out = base::ChildStream::Null;
  command.err = base::ChildStream::Pipe;
  command.new_process_group = true;
  // Started from a runtime worker, which lives as long as the app: a dump or
  // restore never runs on, writing, after the app is gone.
  command.end_with_parent = true;
  command.input_fd = run.command.input ? run.command.input.get() : -1;
  auto spawned = base::ChildProcess::spawn(command);
  // The child holds its own copy of the input now.
  run.command.input.reset();
  if (!spawned) co_return core::fail(core::VeskError::other_with_detail(tool + " could not be started", spawned.error()));
  base::ChildProcess child = std::move(*spawned);
  GroupGuard guard{&child};

  auto kept = std::make_shared<std::string>();
  auto executor = co_await asio::this_coro::executor;
  base::JoinHandle<void> reader = base::spawn(executor, collect_tool_stderr(child.take_stderr(), kept));
  base::JoinHandle<void> watcher;
  if (run.watch) watcher = base::spawn(executor, run.watch(child.pid()));
  struct WatchGuard {
    base::JoinHandle<void>& watcher;
    ~WatchGuard() { watcher.abort(); }
  } watch_guard{watcher};
  auto stop = [&]() -> base::Async<void> {
    watcher.abort();
    if (run.before_stop) (void)co_await base::with_timeout(before_stop_limit, run.before_stop(child.pid()));
    co_await end_run(child, std::move(reader));
  };

  auto next_tick = std::chrono::steady_clock::now();
  std::optional<std::expected<base::ExitStatus, std::error_code>> ended;
  while (!ended) {
    auto first = co_await base::race(base::wait_for_end_unreaped(child),
                                     base::race(wait_job_change(job), base::sleep_until(next_tick)));
    if (first.index() == 0) {
      ended = std::move(std::get<0>(first));
      break;
    }
    if (std::get<1>(first).index() == 0) {
      co_await stop();
      co_return core::fail(stopped_error());
    }
    // Missed ticks are skipped, not caught up.
    next_tick = std::max(next_tick + progress_interval, std::chrono::steady_clock::now());
    if (run.progress_file) {
      if (auto size = current_size(*run.progress_file)) {
        if (!job_push_payload(*job.registry(), job.id(), progress_payload(*size))) {
          co_await stop();
          co_return core::fail(stopped_error());
        }
      }
    }
  }

  watcher.abort();
  if (!*ended) {
    const std::error_code error = ended->error();
    co_await end_run(child, std::move(reader));
    co_return core::fail(core::VeskError::other_with_detail("The tool could not be waited for", error));
  }

  // A program that handed its standard error to a process of its own keeps
  // the reader waiting; it gets a short grace, then the group goes.
  std::shared_ptr<base::detail::TaskCore> reader_core = reader.core();
  auto finished = co_await base::with_timeout(reader_grace, reader_core->wait_finished());
  if (!finished) reader.abort();
  (void)co_await std::move(reader).join();
  child.kill_group();
  (void)child.wait();

  ToolOutcome outcome;
  outcome.tool = tool;
  outcome.error_text = mask_password(base::to_valid_utf8(*kept), run.password);
  const base::ExitStatus status = **ended;
  outcome.exited = status.signal == 0;
  if (outcome.exited) {
    outcome.code = static_cast<std::uint8_t>(status.code);
  } else {
    outcome.signal = static_cast<std::uint8_t>(status.signal);
  }
  outcome.status = std::string(tool_status(outcome.exited, outcome.code, outcome.signal));
  co_return outcome;
}

json::Value started_payload(std::string_view operation, std::string_view tool, std::string_view path,
                            std::string_view message) {
  return json::Object{{"type", "started"}, {"operation", operation}, {"tool", tool}, {"path", path}, {"message", message}};
}

json::Value progress_payload(std::uint64_t bytes) { return json::Object{{"type", "progress"}, {"bytes", bytes}}; }

json::Value exit_payload(const ToolOutcome& outcome) {
  json::Value code = outcome.exited ? json::Value(outcome.code) : json::Value();
  json::Value signal = outcome.exited ? json::Value() : json::Value(outcome.signal);
  return json::Object{{"type", "exited"},
                      {"tool", outcome.tool},
                      {"status", outcome.status},
                      {"code", std::move(code)},
                      {"signal", std::move(signal)}};
}

json::Value cancelled_exit_payload(std::string_view tool) {
  return json::Object{{"type", "exited"}, {"tool", tool}, {"status", "cancelled"}, {"code", nullptr}, {"signal", nullptr}};
}

json::Value done_payload(std::string_view operation, std::string_view message, std::string_view path,
                         std::optional<std::uint64_t> bytes) {
  json::Object out{{"type", "done"}, {"operation", operation}, {"message", message}, {"path", path}};
  if (bytes) out.set("bytes", *bytes);
  return out;
}

std::string tool_error_line(std::string_view error_text) {
  std::vector<std::string_view> lines;
  while (!error_text.empty()) {
    const std::size_t end = error_text.find('\n');
    const std::string_view line = base::trim_white_space(error_text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    error_text = end == std::string_view::npos ? std::string_view() : error_text.substr(end + 1);
  }
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!is_error_line(lines[i])) continue;
    std::string out = cut_line(lines[i]);
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (is_explanation_line(lines[j])) {
        out += ' ';
        out += cut_line(lines[j]);
      } else if (!is_echo_line(lines[j])) {
        break;
      }
    }
    return out;
  }
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!is_echo_line(lines[i])) return cut_line(lines[i]);
  }
  return "The tool stopped with an error";
}

core::VeskError tool_failure_error(std::string_view operation, const ToolOutcome& outcome) {
  std::string detail;
  if (outcome.exited) {
    detail = fmt::format("{} exited with status {}", outcome.tool, outcome.code);
  } else if (outcome.signal != 0) {
    detail = fmt::format("{} was stopped by signal {}", outcome.tool, outcome.signal);
  } else {
    detail = outcome.tool + " stopped";
  }
  return core::VeskError::other(fmt::format("The {} failed: {}", operation, tool_error_line(outcome.error_text)))
      .with_detail(std::move(detail));
}

core::VeskError stopped_error() { return core::VeskError(core::ErrorKind::Cancelled, "Stopped"); }

void watch_tool_sessions_of(ToolRun& run, ToolSessionPlan plan, std::shared_ptr<ToolWatchState> state) {
  run.watch = [plan, state](pid_t child) { return watch_tool_lock_waits(plan, child, state); };
  run.before_stop = [plan](pid_t child) { return end_tool_sessions(plan, child); };
}

bool ended_by_lock_wait(const ToolOutcome& outcome, const ToolWatchState& state) {
  if (state.lock_wait_ended) return true;
  const std::string& text = outcome.error_text;
  // pg_dump bounds its lock phase with a statement time-out.
  const bool lock_phase_timed_out = text.find("canceling statement due to statement timeout") != std::string::npos &&
                                    text.find("Query was: LOCK TABLE ") != std::string::npos;
  return lock_phase_timed_out || text.find("canceling statement due to lock timeout") != std::string::npos ||
         text.find("Lock wait timeout exceeded") != std::string::npos;
}

core::VeskError tool_run_failure(std::string_view operation, const ToolOutcome& outcome,
                                 const ToolWatchState& state) {
  core::VeskError error = tool_failure_error(operation, outcome);
  if (!ended_by_lock_wait(outcome, state)) return error;
  // pg_dump names the table in the statement it echoes.
  std::string on;
  const std::string& text = outcome.error_text;
  if (std::size_t at = text.find("LOCK TABLE "); at != std::string::npos) {
    at += 11;
    const std::size_t end = text.find(" IN ", at);
    if (end != std::string::npos && end > at && end - at <= 200 && text.find('\n', at) > end) {
      on = " on " + text.substr(at, end - at);
    }
  }
  error.message = fmt::format("The {} waited too long for a lock{} that another session holds", operation, on);
  error.hint = "Let the other session end its transaction, then try again.";
  return error;
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace vesk::engine
