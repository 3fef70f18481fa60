/*
 * Works out how many rows a pending agent write would touch. The request's fields are copied under
 * the approval lock, and its shared slot then lets one caller at a time do the work while later
 * callers reuse a kept answer. That work finds the open connection, brings it to the request's
 * database, turns the statements into a plan and counts under a throwaway owner number. Reasons
 * for having no count travel back as plain text rather than as errors, and `keep` decides whether
 * the slot remembers the answer.
 */
#include "engine/agents/approval_estimate.h"

#include <charconv>
#include <exception>
#include <mutex>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/agents/agent_hub.h"
#include "engine/agents/agent_sql.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_switch.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_record.h"
#include "engine/runs/start_run.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/sessions/tab_session_watcher.h"

namespace vesk::engine {

namespace {

// The message in read_count spells this limit out in words, so the two have to change together.
constexpr std::uint64_t count_timeout_secs = 3;
constexpr std::string_view no_count_words = "The database did not return a row count.";
constexpr std::string_view not_open_words = "The connection is not open, so VESK could not count.";
constexpr std::string_view other_database_words =
    "The connection is on another database now, so VESK could not count.";
constexpr std::string_view unsafe_words = "VESK could not build a safe count for this statement.";
constexpr std::string_view function_call_words = "VESK only estimates a WHERE without function calls.";

// Ends the owner's sessions when the count is over, however it ended.
class OwnerSessionsCloser {
 public:
  OwnerSessionsCloser(EngineContext engine, std::uint64_t owner) : engine_(std::move(engine)), owner_(owner) {}
  // Not copyable, so that one closer ends the owner's sessions once.
  OwnerSessionsCloser(const OwnerSessionsCloser&) = delete;
  OwnerSessionsCloser& operator=(const OwnerSessionsCloser&) = delete;
  ~OwnerSessionsCloser() {
    // A destructor must not let an exception out, since that would end the process, possibly while
    // another exception is already unwinding.
    try {
      close_sessions_on_connection(engine_, owner_);
    } catch (...) {
      // A session that could not be ended here ends with its connection.
    }
  }

 private:
  EngineContext engine_;
  std::uint64_t owner_;
};

std::uint64_t fresh_owner_number(AgentHub& hub) {
  // The number is drawn under the session lock, which is released before any run starts.
  std::lock_guard guard(hub.session_mutex);
  return hub.take_sql_session_number();
}

// The count of the run's first result set.
CountOutcome read_count(const RunRecord& run) {
  // The time-out is looked at first, so a run cut short is reported as such and not by whatever
  // result or error it left behind.
  if (run_control_timed_out(run)) return std::string("The count took longer than 3 seconds.");
  std::optional<StatementResult> first = run_result_set_at(run, 0);
  if (!first) return std::string(no_count_words);
  // The database's own error text becomes the reason there is no count.
  if (const auto* error = std::get_if<core::VeskError>(&first->outcome)) return error->message;
  const RowsResult* rows = first->rows();
  // The checks go from the outside in: no row set, no stored rows, no first row, no first cell.
  // Only after them may front() be called twice on the next line.
  if (!rows || !rows->rows || rows->rows->empty() || rows->rows->front().empty()) return std::string(no_count_words);
  const core::Cell& cell = rows->rows->front().front();
  // A NULL cell turns into an empty optional, which parse_count_text refuses, so it ends as "no
  // row count" and not as 0.
  std::optional<std::uint64_t> count = parse_count_text(cell ? std::optional<std::string_view>(*cell) : std::nullopt);
  if (!count) return std::string(no_count_words);
  return *count;
}

// Runs one count statement from start to end and turns every way it can fail to start into words.
// It leaves the sessions of `owner` open; count_closing_owner_sessions ends them.
base::Async<CountOutcome> count_under(EngineContext engine, std::uint64_t handle, std::uint64_t owner,
                                      std::string count_sql) {
  RunRequest request;
  request.conn = handle;
  // The owner number takes the place of a tab, which ties the sessions this run opens to that
  // number.
  request.tab = owner;
  request.sql = std::move(count_sql);
  request.whole_text = true;
  request.timeout = count_timeout_secs;
  request.access = 0;
  request.origin = RunOrigin{.kind = RunOrigin::Kind::Unrecorded, .agent_name = {}};
  auto starting = start_run(engine, std::move(request));
  StartRunResult start = co_await std::move(starting);
  // The three answers that start no run are handled before std::get<RunStarted> below, which would
  // throw on any of them.
  if (std::holds_alternative<RunNeedsConfirm>(start)) {
    co_return std::string("VESK could not build a safe count for this statement.");
  }
  if (std::holds_alternative<RunNeedsParams>(start)) {
    co_return std::string("VESK cannot estimate a statement with parameters.");
  }
  if (const auto* refusal = std::get_if<RunRefusal>(&start)) co_return refusal->message;
  SharedRun run = find_held_run(*engine, std::get<RunStarted>(start).job);
  if (!run) co_return std::string(no_count_words);
  auto ending = wait_run_ended(run);
  // The results are read only after the run has ended; before that the first result set could
  // still be absent.
  co_await std::move(ending);
  co_return read_count(*run);
}

// The saved connection's dialect and open handle, read on the blocking pool.
struct CountTarget {
  std::uint64_t handle = 0;
  core::SqlDialect dialect = core::SqlDialect::Postgres;
  std::optional<std::string> database;  // the handle's database
};

// None both for an unknown connection id and for one that is not connected; the caller tells the
// owner the same words for either.
std::optional<CountTarget> count_target(const EngineContext& engine, const std::string& connection_id) {
  auto saved = find_saved_connection(*engine, connection_id);
  if (!saved) return std::nullopt;
  std::optional<std::uint64_t> handle = engine->sessions->connection_is_connected(connection_id);
  if (!handle) return std::nullopt;
  return CountTarget{*handle, saved->engine, connection_current_database(*engine, connection_id)};
}

// A PostgreSQL string literal of `text`, or none when the session's strings
// would read a backslash in it as an escape.
std::optional<std::string> pg_string_literal(std::string_view text, bool backslash_escapes) {
  // With escapes on, a name such as a\b gives none instead of a literal that would be read
  // differently from what was meant.
  if (backslash_escapes && text.find('\\') != std::string_view::npos) return std::nullopt;
  std::string out = "'";
  for (char c : text) {
    out += c;
    // A quote inside the text is doubled, so O'Brien becomes 'O''Brien' and the literal cannot end
    // early.
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// Counts the names of `names` that are no column of `table` (as the server
// resolves the name as written); none when a literal cannot be written.
std::optional<std::string> missing_columns_sql(const EstimatePlan& plan, bool backslash_escapes) {
  // The table name is passed as a text value to to_regclass, not pasted in as an identifier.
  const std::optional<std::string> table = pg_string_literal(plan.table, backslash_escapes);
  if (!table) return std::nullopt;
  std::string list;
  for (const std::string& name : plan.qualified_names) {
    const std::optional<std::string> literal = pg_string_literal(name, backslash_escapes);
    if (!literal) return std::nullopt;
    if (!list.empty()) list += ", ";
    list += *literal;
  }
  // PostgreSQL can read t.f as the call f(t) when t has no column f, so a qualified name that is
  // no column may be a function. With columns a and b and the names a and f the result is 1. If
  // to_regclass finds no table it gives NULL, nothing matches, and every name counts as missing.
  // System columns (attnum below 1) and dropped ones do not count as columns.
  return "SELECT count(*) FROM unnest(ARRAY[" + list +
         "]::text[]) AS n(name) WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
         "pg_catalog.to_regclass(" + *table + ") AND a.attname = n.name AND a.attnum > 0 AND NOT a.attisdropped)";
}

// `keep` is true when asking again would bring nothing new: a finished count, or a refusal that
// comes from the statements themselves. It is false for a closed connection, another database or a
// count that failed, so the next caller tries again.
base::Async<WorkedEstimate> work_out_estimate(EngineContext engine, std::string connection_id,
                                              std::optional<std::string> database,
                                              std::vector<std::string> statements) {
  auto find_target = [engine, connection_id]() { return count_target(engine, connection_id); };
  auto finding = base::run_blocking(std::move(find_target));
  std::optional<CountTarget> target = co_await std::move(finding);
  if (!target) co_return WorkedEstimate{unavailable_estimate(std::string(not_open_words)), false};
  // The count is of the database the owner is asked about, also when another
  // agent moved the connection since: it is moved back the way an agent's
  // call moves it, which never costs the owner unsaved work. When that
  // database cannot be opened there is no count rather than one of the
  // wrong database.
  if (target->database != database && database && target->dialect != core::SqlDialect::Sqlite) {
    auto switching = switch_connection_database(engine, connection_id, *database, false);
    const DatabaseSwitchOutcome outcome = co_await std::move(switching);
    if (std::holds_alternative<DatabaseSwitchOutcome::Switched>(outcome.value)) {
      // The target is read afresh because the handle and the current database found earlier
      // describe the connection before the switch.
      auto find_again = [engine, connection_id]() { return count_target(engine, connection_id); };
      auto finding_again = base::run_blocking(std::move(find_again));
      target = co_await std::move(finding_again);
      if (!target) co_return WorkedEstimate{unavailable_estimate(std::string(not_open_words)), false};
    }
  }
  // This also catches a switch that did not succeed: if the request is for "hr" and the handle is
  // still on "sales", the words are returned and nothing is counted. Two empty names are equal and
  // go on.
  if (target->database != database) {
    co_return WorkedEstimate{unavailable_estimate(std::string(other_database_words)), false};
  }
  auto probing = probe_dialect_settings(engine, target->handle, target->dialect);
  // The session's settings are needed before the statements are read, because they decide whether
  // a backslash escapes and whether double quotes mark a name or a string.
  const DialectFlags flags = co_await std::move(probing);
  auto built = estimate_agent_write(statements, target->dialect, flags.backslash_escapes, flags.ansi_quotes);
  if (auto* refused = std::get_if<std::string>(&built)) {
    co_return WorkedEstimate{unavailable_estimate(std::move(*refused)), true};
  }
  // A reference into `built`, which therefore has to stay alive and unchanged across the awaits
  // below.
  const EstimatePlan& plan = std::get<EstimatePlan>(built);
  if (target->dialect == core::SqlDialect::Postgres && !plan.qualified_names.empty()) {
    const std::optional<std::string> check = missing_columns_sql(plan, flags.backslash_escapes);
    // Passing the plan lets the owner still see the table and the verb although there is no count.
    if (!check) co_return WorkedEstimate{unavailable_estimate(std::string(unsafe_words), &plan), true};
    auto checking = run_estimate_count(engine, target->handle, *check);
    CountOutcome missing = co_await std::move(checking);
    if (auto* words = std::get_if<std::string>(&missing)) {
      co_return WorkedEstimate{unavailable_estimate(std::move(*words), &plan), false};
    }
    // One unknown name is enough to refuse, and the main count is then not run at all.
    if (std::get<std::uint64_t>(missing) != 0) {
      co_return WorkedEstimate{unavailable_estimate(std::string(function_call_words), &plan), true};
    }
  }
  // This is a run of its own with a new owner number and its own time limit, so a PostgreSQL
  // estimate may take two limits in total.
  auto counting = run_estimate_count(engine, target->handle, plan.count_sql);
  CountOutcome counted = co_await std::move(counting);
  if (auto* words = std::get_if<std::string>(&counted)) {
    co_return WorkedEstimate{unavailable_estimate(std::move(*words), &plan), false};
  }
  co_return WorkedEstimate{counted_estimate(plan, std::get<std::uint64_t>(counted)), true};
}

}  // namespace

// " +42 " gives 42, while "", "+", "-1", "4.0" and "1 000" give none.
std::optional<std::uint64_t> parse_count_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = base::trim_white_space(*text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // After the digit check only overflow can fail here: 18446744073709551615 is accepted and one
  // more is none.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

ApprovalEstimate counted_estimate(const EstimatePlan& plan, std::uint64_t count) {
  ApprovalEstimate estimate;
  // With a limit of 10, a count of 25 shows 10 rows and capped, a count of 10 shows 10 and capped,
  // and a count of 4 shows 4 and not capped. Without a limit the count is shown as it is.
  estimate.rows = plan.limit && count > *plan.limit ? *plan.limit : count;
  estimate.capped = plan.limit && count >= *plan.limit;
  estimate.table = plan.table;
  estimate.verb = plan.verb;
  return estimate;
}

ApprovalEstimate unavailable_estimate(std::string words, const EstimatePlan* plan) {
  ApprovalEstimate estimate;
  estimate.unavailable = true;
  estimate.words = std::move(words);
  if (plan) {
    estimate.table = plan->table;
    estimate.verb = plan->verb;
  }
  return estimate;
}

base::Async<ApprovalEstimate> estimate_through_slot(std::shared_ptr<ApprovalEstimateSlot> slot,
                                                    std::function<base::Async<WorkedEstimate>()> work) {
  // Copies the estimate out under the slot's mutex, which is let go before any await; only the
  // permit is held while the work runs.
  auto stored = [&slot]() -> std::optional<ApprovalEstimate> {
    std::lock_guard guard(slot->mutex);
    return slot->estimate;
  };
  if (auto estimate = stored()) co_return std::move(*estimate);
  auto locking = slot->permit.lock();
  base::AsyncMutex::Guard permit = co_await std::move(locking);
  // Looked at again because the previous holder of the permit may have filled the slot while this
  // caller waited.
  if (auto estimate = stored()) co_return std::move(*estimate);
  auto working = work();
  WorkedEstimate worked = co_await std::move(working);
  // When the worker says not to keep it, this caller still gets the answer but the slot stays
  // empty, so the next one in line works it out again.
  if (worked.keep) {
    std::lock_guard guard(slot->mutex);
    slot->estimate = worked.estimate;
  }
  co_return std::move(worked.estimate);
}

base::Async<CountOutcome> count_closing_owner_sessions(EngineContext engine, std::uint64_t owner,
                                                       base::Async<CountOutcome> counting) {
  // Made before the await, so leaving this coroutine by return, by exception or by destruction of
  // its frame runs the closer.
  OwnerSessionsCloser closer(std::move(engine), owner);
  co_return co_await std::move(counting);
}

base::Async<CountOutcome> run_estimate_count(EngineContext engine, std::uint64_t handle, std::string count_sql) {
  // A number of its own for each count means that ending its sessions does not touch those of an
  // agent or of another count.
  const std::uint64_t owner = fresh_owner_number(*engine->agents);
  auto counting = count_under(engine, handle, owner, std::move(count_sql));
  // The engine is moved only here, after count_under has been given its own copy.
  auto closing = count_closing_owner_sessions(std::move(engine), owner, std::move(counting));
  co_return co_await std::move(closing);
}

base::Async<core::Result<ApprovalEstimate>> estimate_pending_request(EngineContext engine, std::uint64_t id) {
  AgentHub& hub = *engine->agents;
  std::shared_ptr<ApprovalEstimateSlot> slot;
  std::string connection_id;
  std::optional<std::string> database;
  std::vector<std::string> statements;
  {
    // Everything the estimate needs is copied out in this block, because the entry can be erased
    // as soon as the lock is released and the lock must not be held across an await.
    std::lock_guard guard(hub.approval_mutex);
    auto it = hub.approvals.pending.find(id);
    if (it == hub.approvals.pending.end()) {
      co_return core::fail(core::VeskError::other("That request was already decided."));
    }
    connection_id = it->second.request.connection_id;
    database = it->second.request.database;
    statements = it->second.request.statements;
    // The slot is created under the same lock that found the request pending, so none is created
    // for a request already taken out. Holding a shared pointer keeps it alive if the request is
    // decided during the count.
    auto& entry = hub.approvals.estimate_slots[id];
    if (!entry) entry = std::make_shared<ApprovalEstimateSlot>();
    slot = entry;
  }
  // The captures are values, so the work does not depend on the pending entry or on this
  // function's locals.
  std::function<base::Async<WorkedEstimate>()> work = [engine, connection_id = std::move(connection_id),
                                                       database = std::move(database),
                                                       statements = std::move(statements)]() {
    return work_out_estimate(engine, connection_id, database, statements);
  };
  auto estimating = estimate_through_slot(std::move(slot), std::move(work));
  co_return co_await std::move(estimating);
}

}  // namespace vesk::engine
