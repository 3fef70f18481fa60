/*
 * Ends another session on the server, or only its running query, as a "kill" job. Editing access,
 * the id and the engine are checked before the job starts. The job then reads the current
 * sessions, decides from them whether the target may be ended, and sends the request while
 * watching for a stop or the deadline. From the start of the job on, each way out must finish it
 * exactly once, through `complete_admin_job` or `finish_admin_read_job`.
 */
#include "engine/admin/end_server_session.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/async/race.h"
#include "base/text/white_space.h"
#include "engine/admin/server_engine.h"
#include "engine/admin/server_sessions.h"
#include "engine/catalog_views/catalog_view.h"
#include "engine/runs/start_run.h"
#include "engine/sessions/open_handles.h"

namespace vesk::engine {

namespace {

core::VeskError refused(std::string message) { return core::VeskError::other(std::move(message)); }

core::VeskError locked_error() {
  return core::VeskError(core::ErrorKind::ReadOnly, "Unlock editing first: this connection is read only.");
}

// `needle` must already be lower case, as only `text` is folded. The `unsigned char` parameter
// matters because `std::tolower` is undefined for negative values other than EOF.
bool contains_folded(std::string_view text, std::string_view needle) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(needle) != std::string::npos;
}

// The handle the end request goes through: the connection's own, or the
// separate one of its current unlock.
core::Result<std::uint64_t> ending_handle(const EngineState& engine, std::uint64_t handle) {
  switch (editing_lock_state(engine, handle)) {
    case EditingAccess::Unavailable: return std::unexpected(unavailable_session_error(engine, handle));
    case EditingAccess::Locked: return std::unexpected(locked_error());
    case EditingAccess::Writable: break;
  }
  // The state alone does not say which handle to use; this call supplies it, and an absent one is
  // treated as locked.
  const auto writable = editing_allowed(engine, handle);
  if (!writable) return std::unexpected(locked_error());
  return *writable;
}

// Keeps a cancelled read or request from being recorded as a failed job.
JobOutcome outcome_of_error(const core::VeskError& error) {
  return error.kind == core::ErrorKind::Cancelled ? JobOutcome::cancelled() : JobOutcome::failed(error);
}

std::string note_of(const KillProcessResult& result) {
  // `done` is tested first because `query_only` only says what was asked for, not that it
  // happened.
  if (!result.done) return "Session " + result.id + " had already finished.";
  if (result.query_only) return "Cancelled the query in session " + result.id + ".";
  return "Ended session " + result.id + ".";
}

}  // namespace

std::optional<std::uint64_t> parse_session_id(std::string_view text) {
  const std::string_view id = base::trim_white_space(text);
  // The digit check turns away signs, inner spaces and empty text, so "-5" and "4 2" give nothing
  // while " 42 " gives 42.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  // Digits alone can still overflow: 18446744073709551615 is accepted, one more is out of range
  // and gives nothing.
  if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return value;
}

bool is_unknown_thread_error(const core::VeskError& error) {
  constexpr std::string_view needle = "unknown thread id";
  return contains_folded(error.message, needle) || (error.detail && contains_folded(*error.detail, needle)) ||
         (error.server && contains_folded(*error.server, needle));
}

base::Async<core::Result<KillProcessResult>> end_server_session(EngineContext engine, KillProcessParams params) {
  const auto through = ending_handle(*engine, params.conn);
  if (!through) co_return std::unexpected(through.error());
  const auto number = parse_session_id(params.id);
  if (!number) co_return std::unexpected(refused("That is not a session id"));
  KillProcessResult result;
  // Written back from the number so that the text comparisons with listed ids work: "007" becomes
  // "7".
  result.id = std::to_string(*number);
  result.query_only = params.query_only;
  if (auto server = require_server_engine(*engine, params.conn); !server) co_return std::unexpected(server.error());

  AdminJob job = start_admin_job(*engine, params.conn, "kill", query_timeout_setting(*engine));
  SessionRead read = co_await read_server_sessions(engine, job, params.conn);
  if (auto* stopped = std::get_if<SessionReadStopped>(&read)) {
    co_return std::unexpected(finish_admin_read_job(std::move(job), stopped->deadline_passed));
  }
  if (auto* error = std::get_if<core::VeskError>(&read)) {
    complete_admin_job(std::move(job), outcome_of_error(*error));
    co_return std::unexpected(std::move(*error));
  }
  const ServerSessionList& list = std::get<ServerSessionList>(read);
  const auto row = std::find_if(list.rows.begin(), list.rows.end(),
                                [&result](const core::ServerSession& session) { return session.id == result.id; });
  std::optional<std::string> refusal;
  // The order of these tests matters. With an incomplete set of own ids, not finding the target
  // there proves nothing, so that is refused first. Own sessions come before missing ones, so an
  // own id absent from the rows is still named as such. The last test may use `row` only because
  // the one before it ruled out the end iterator.
  if (!list.own_ids_complete) {
    refusal = "Could not tell which sessions this app is using, so nothing was ended.";
  } else if (list.own_ids.contains(result.id) || (row != list.rows.end() && row->own)) {
    refusal = "That session is the one this app is using, so it cannot be ended from here.";
  } else if (row == list.rows.end()) {
    refusal = "That session has already finished.";
  } else if (params.expected_user && row->user != params.expected_user) {
    refusal = "That session is not the one the list showed any more. Refresh and try again.";
  }
  if (refusal) {
    // The job's reading did succeed, so it is completed normally, while the caller receives the
    // refusal as an error.
    complete_admin_job(std::move(job), JobOutcome::completed());
    co_return std::unexpected(refused(std::move(*refusal)));
  }

  // Not recorded under the job: once sent, stopping the job must not
  // withdraw an end the owner asked for.
  core::requests::EndServerSession request{.connection = *through, .session_id = result.id, .cancel = params.query_only};
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(request));
  // Index 0 means the job changed before the reply came. The request is already sent by then, so
  // the session may still end although the caller gets an error.
  auto first = co_await base::race(wait_job_change(job.job), core::await_core_reply(std::move(reply)));
  if (first.index() == 0) {
    // Read before `job` is moved from; within one call the order of evaluating arguments is not
    // fixed.
    const bool passed = admin_deadline_passed(job);
    co_return std::unexpected(finish_admin_read_job(std::move(job), passed));
  }
  auto ended = core::reply_as<bool>(std::move(std::get<1>(first)));
  if (ended) {
    result.done = *ended;
  } else if (is_unknown_thread_error(ended.error())) {
    result.done = false;
  } else {
    complete_admin_job(std::move(job), outcome_of_error(ended.error()));
    co_return std::unexpected(std::move(ended.error()));
  }
  result.note = note_of(result);
  complete_admin_job(std::move(job), JobOutcome::completed());
  co_return result;
}

}  // namespace vesk::engine
