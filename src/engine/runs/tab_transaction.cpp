#include "engine/runs/tab_transaction.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/async/mpsc_channel.h"
#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "core/bridge/core_client.h"
#include "core/sql/statement_splitter.h"
#include "engine/runs/end_run.h"
#include "engine/runs/run_context.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/tab_session_watcher.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

using Refusal = std::unexpected<std::string>;

constexpr std::string_view moved_message = "This query moved to another database. Use its current database.";
constexpr std::string_view busy_message = "A query is running in this tab. Stop it first.";
constexpr std::string_view no_transaction_message = "There is no open transaction in this tab.";
constexpr std::string_view closed_message = "This tab was closed.";
constexpr std::string_view not_committed_warning = "The transaction was not committed.";
constexpr auto catalog_refresh_limit = std::chrono::seconds(10);

Refusal refuse(std::string_view message) { return Refusal(std::string(message)); }

std::string_view statement_of(TabTransactionMode mode) {
  switch (mode) {
    case TabTransactionMode::Begin:
      return "BEGIN";
    case TabTransactionMode::Commit:
      return "COMMIT";
    case TabTransactionMode::Rollback:
      break;
  }
  return "ROLLBACK";
}

// Workspace lock held.
bool tab_moved(const Workspace& workspace, std::uint64_t tab, std::string_view key) {
  const Tab* record = workspace.find_tab(tab);
  return record && record->connection_id != key;
}

// Both locks held: the refusal the record's state gives the command, if any.
std::optional<std::string_view> state_refusal(TabTransactionMode mode, const TabSession& record,
                                              bool editing_locked) {
  switch (mode) {
    case TabTransactionMode::Begin:
      if (editing_locked) return "Unlock editing before you begin a transaction.";
      if (transaction_is_open(record.transaction)) return "A transaction is already open in this tab.";
      return std::nullopt;
    case TabTransactionMode::Commit:
      if (record.transaction == TransactionState::Open) return std::nullopt;
      if (record.transaction == TransactionState::Failed) return "The transaction failed. Roll it back.";
      return "There is no open transaction to commit.";
    case TabTransactionMode::Rollback:
      break;
  }
  if (!record.session) return no_transaction_message;
  return std::nullopt;
}

// What the command found of the tab when it took it.
struct Taken {
  std::optional<std::uint64_t> session;
  std::uint64_t generation = 0;
};

// The session opened for the command, or none with the warning added.
base::Async<std::optional<std::uint64_t>> open_tab_session(const EngineContext& engine, const RunContext& context,
                                                           std::uint64_t conn, std::uint64_t tab,
                                                           std::uint64_t generation,
                                                           std::vector<std::string>& warnings) {
  // A session a stopped run left opening on the tab is the tab's or closed
  // once the tab's open lock is free; the tab then uses that one.
  std::shared_ptr<base::AsyncMutex> lock = tab_session_open_lock(*engine->tab_sessions, TabKey{conn, tab});
  base::AsyncMutex::Guard opening = co_await lock->lock();
  if (auto held = suiting_tab_session(*engine, TabKey{conn, tab}, generation, context.session_connection,
                                      context.editing_locked)) {
    co_return held;
  }
  co_await make_room_for_tab_session(engine, context.session_connection, TabKey{conn, tab});
  core::CoreRequest request(core::requests::OpenSqlSession{
      .connection = context.session_connection, .transaction_commands = 1, .access = 2});
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(request));
  std::optional<core::Result<core::CoreReply>> answer = co_await reply.recv();
  if (answer && !*answer) {
    core::VeskError& error = answer->error();
    if (error.kind == core::ErrorKind::Lost) (void)mark_connection_lost(*engine, context.connection_key, conn, error);
    warnings.push_back("The session could not open: " + (error.server ? *error.server : error.message));
    co_return std::nullopt;
  }
  const auto* opened = answer ? std::get_if<core::OpenedSqlSession>(&**answer) : nullptr;
  if (!opened) {
    warnings.emplace_back("The SQL session could not be opened");
    co_return std::nullopt;
  }
  if (!mark_session_opened(*engine, conn, tab, generation, opened->session, context.session_connection,
                           context.editing_locked)) {
    co_await close_core_sql_session_and_wait(engine, opened->session);
    warnings.emplace_back("The tab closed before the session opened.");
    co_return std::nullopt;
  }
  co_return opened->session;
}

// What the events of a COMMIT told of it: whether it reached the
// database, whether the database answered it, and how it failed.
struct CommitSeen {
  bool sent = false;
  bool answered = false;
  std::optional<core::ErrorKind> error;
};

// A COMMIT that did not plainly succeed says what became of the work: a
// close of the session (a forced disconnect, say) can stop it before it is
// sent, or cut it off unanswered, and the reply alone would read as done.
std::optional<std::string_view> commit_warning(const CommitSeen& commit) {
  const bool cut_off = commit.error == core::ErrorKind::OutcomeUnknown || commit.error == core::ErrorKind::Lost;
  if (commit.sent && (!commit.answered || cut_off)) return commit_outcome_unknown_warning;
  if (!commit.sent || commit.error == core::ErrorKind::Cancelled) return not_committed_warning;
  return std::nullopt;
}

// Runs the statement and stores what the session reports; true when a
// transaction ended that had changed the catalog.
base::Async<bool> run_on_tab(const EngineContext& engine, const RunContext& context, std::uint64_t conn,
                             std::uint64_t tab, std::uint64_t generation, std::uint64_t session,
                             TabTransactionMode mode, std::vector<std::string>& warnings) {
  auto [sender, events] = base::unbounded_channel<core::RunEvent>();
  std::vector<core::ScriptStatement> statements = core::split_statements(
      statement_of(mode), context.dialect, context.dialect == core::SqlDialect::MySql, false);
  core::CoreRequest request(core::requests::RunOnSession{.session = session,
                                                         .run_id = next_request_id(*engine),
                                                         .events = std::move(sender),
                                                         .statements = std::move(statements),
                                                         .transaction_commands = true});
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(request));
  CommitSeen commit;
  for (;;) {
    std::optional<core::RunEvent> event = co_await events.recv();
    if (!event) break;
    if (std::holds_alternative<core::RunEvent::StatementStarted>(event->value)) {
      commit.sent = true;
    } else if (auto* finished = std::get_if<core::RunEvent::StatementFinished>(&event->value)) {
      commit.answered = !finished->result.skipped();
      if (auto* error = std::get_if<core::VeskError>(&finished->result.value)) {
        warnings.push_back(error->message);
        commit.error = error->kind;
      }
    } else if (auto* warning = std::get_if<core::RunEvent::Warning>(&event->value)) {
      warnings.push_back(std::move(warning->text));
    }
  }
  std::optional<core::Result<core::CoreReply>> answer = co_await reply.recv();
  if (mode == TabTransactionMode::Commit) {
    if (auto told = commit_warning(commit)) warnings.emplace_back(*told);
  }
  if (answer && *answer) {
    if (const auto* result = std::get_if<core::SessionRunResult>(&**answer)) {
      co_return set_tab_transaction(engine, conn, tab, generation, tab_state_of(result->tx_state),
                                    result->tx_statements, false);
    }
  }
  if (answer && !*answer) {
    // The session's state is unknown after a failed command: the record
    // lets go of it, and the core has already dropped it.
    TabSessionTable& table = *engine->tab_sessions;
    {
      std::lock_guard guard(table.mutex);
      auto it = table.sessions.find({conn, tab});
      if (it != table.sessions.end() && it->second.generation == generation) {
        TabSession& record = it->second;
        record.transaction = TransactionState::Closed;
        record.session.reset();
        record.pending_statements = 0;
        record.catalog_changed = false;
      }
    }
    warnings.push_back(answer->error().message);
    co_return false;
  }
  warnings.emplace_back("The SQL session worker stopped");
  co_return false;
}

}  // namespace

base::Async<std::expected<TabTransactionDone, std::string>> run_tab_transaction(EngineContext engine,
                                                                               std::uint64_t conn, std::uint64_t tab,
                                                                               TabTransactionMode mode) {
  TabSessionTable& table = *engine->tab_sessions;
  const TabKey key{conn, tab};

  // The context reads the saved connection from the state store. The call is
  // named: GCC 12 destroys a capturing lambda made inside a co_await twice.
  auto resolve = [engine, conn] { return resolve_run_context(*engine, conn); };
  auto resolved = co_await base::run_blocking(std::move(resolve));
  if (!resolved) co_return Refusal(std::move(resolved.error()));
  const RunContext context = std::move(*resolved);
  {
    // A transaction begun for a tab the workspace closed would hold its
    // locks with nothing left to end it.
    std::lock_guard guard(engine->shell->workspace_mutex);
    if (engine->shell->workspace.closed_tab(tab)) co_return refuse(closed_message);
    if (tab_moved(engine->shell->workspace, tab, context.connection_key)) co_return refuse(moved_message);
  }
  ensure_tab_session_watcher(engine);
  (void)ensure_tab_entry(*engine, conn, tab);
  // A busy tab keeps its session: the check and the close share one hold.
  if (!close_tab_session_unless_busy(engine, conn, tab, context.session_connection,
                                     context.editing_locked ? SessionMode::ReadOnly : SessionMode::Writable)) {
    co_return refuse(busy_message);
  }

  const std::uint64_t token = table.next_stamp();
  Taken taken;
  std::optional<std::uint64_t> unsuited;
  {
    std::lock_guard workspace_guard(engine->shell->workspace_mutex);
    if (engine->shell->workspace.closed_tab(tab)) co_return refuse(closed_message);
    if (tab_moved(engine->shell->workspace, tab, context.connection_key)) co_return refuse(moved_message);
    std::lock_guard guard(table.mutex);
    const std::uint64_t fresh = table.next_stamp();
    auto it = table.sessions.find(key);
    if (it == table.sessions.end()) {
      if (mode != TabTransactionMode::Begin) co_return refuse(no_transaction_message);
      it = table.sessions.emplace(key, new_tab_session(conn, fresh)).first;
    }
    TabSession& record = it->second;
    if (mode == TabTransactionMode::Begin) record.connection_key = context.connection_key;
    if (tab_busy_job_live(*engine, record)) co_return refuse(busy_message);
    if (auto refused = state_refusal(mode, record, context.editing_locked)) co_return refuse(*refused);
    record.busy = BusyMark{.token = token, .job = std::nullopt};
    record.notice.reset();
    taken = Taken{suiting_session_locked(record, context.session_connection, context.editing_locked, unsuited),
                  record.generation};
  }
  if (unsuited) close_core_sql_session(*engine, *unsuited);
  TabBusyGuard guard(engine->tab_sessions, key, token);
  publish_tab_state(engine, conn, tab);

  std::vector<std::string> warnings;
  std::optional<std::uint64_t> session = taken.session;
  if (!session) session = co_await open_tab_session(engine, context, conn, tab, taken.generation, warnings);
  bool catalog_changed = false;
  if (session) {
    catalog_changed = co_await run_on_tab(engine, context, conn, tab, taken.generation, *session, mode, warnings);
  }

  release_tab_busy(guard);
  publish_tab_state(engine, conn, tab);
  if (catalog_changed) {
    (void)bump_catalog_version(*engine, conn);
    (void)co_await base::with_timeout(catalog_refresh_limit, refresh_catalog(engine, context.connection_key));
  }
  co_return TabTransactionDone{.transaction = tab_transaction_state(*engine, conn, tab), .warnings = std::move(warnings)};
}

}  // namespace vesk::engine
