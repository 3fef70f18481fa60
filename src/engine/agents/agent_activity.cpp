/*
 * Writes one row per agent tool call, updates it when the call ends, and sends an event after each
 * successful step. start_agent_activity masks, inserts and trims, then returns an ActivityHandle
 * whose finish leads to finish_agent_activity. A handle dropped unfinished takes the same route
 * from a background worker. An id of 0 stands for a row that could not be written and turns the
 * later finish into nothing. Store failures are printed and do not reach the tool call.
 */
#include "engine/agents/agent_activity.h"

#include <sqlite3.h>

#include <limits>

#include <fmt/format.h>

#include "base/runtime/worker_pool.h"
#include "base/time/unix_millis.h"
#include "engine/agents/agent_connections.h"
#include "engine/agents/agent_hub.h"
#include "engine/connections/connection_keys.h"
#include "engine/runs/history_record.h"
#include "engine/runs/kept_agent_sql.h"
#include "engine/runs/mask_secrets.h"
#include "engine/store/listed_text.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

// The numbered parameters follow the column list, and insert_and_trim binds them by number. A new
// column needs its place in all three.
constexpr const char* insert_sql =
    "INSERT INTO agent_activity (at, session_id, client, connection_id, connection_name, env, tool, reason, sql, "
    "outcome, words, rows, ms, history_id, result_id, database, access_kind, approval, approval_at, dismissed_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)";
// Past the newest ?1 rows, reads and metadata go first: writes, what the
// owner was asked and what was refused, of the last 30 days (since ?2),
// stay up to ?3, however many reads an agent adds after them.
constexpr const char* trim_sql =
    "DELETE FROM agent_activity WHERE id IN (SELECT id FROM agent_activity ORDER BY at DESC, id DESC LIMIT -1 "
    "OFFSET ?1)\n"
    "  AND id NOT IN (SELECT id FROM agent_activity WHERE at >= ?2 AND (access_kind = 'write' OR outcome = 'denied'\n"
    "                   OR approval IN ('waiting', 'approved', 'approved_session', 'denied', 'blocked', 'timed_out',\n"
    "                                   'cancelled'))\n"
    "                 ORDER BY at DESC, id DESC LIMIT ?3)";
// Leaves the approval columns alone; those are written separately through set_activity_approval.
constexpr const char* update_sql =
    "UPDATE agent_activity SET outcome=?2, words=?3, rows=?4, ms=?5, history_id=?6, result_id=?7 WHERE id = ?1";

constexpr std::string_view ended_early = "The call ended before VESK answered.";
constexpr std::string_view cancelled_after_start = "Cancelled after VESK started it. It may have run; check History.";

void report(std::string_view what, const StoreError& error) {
  fmt::print(stderr, "vesk: could not {}: {}\n", what, error.what());
}

// The SQL rules of the connection's engine; PostgreSQL's when it is gone.
core::EngineKind masking_engine(Store& store, std::string_view connection_id) {
  auto saved = find_saved_connection(store, connection_id);
  // Any failed lookup ends here as well, so the text is masked by some engine's rules rather than
  // stored as it came.
  return saved ? saved->engine : core::EngineKind::Postgres;
}

// The three tools that carry SQL get no kind, since the tool's name does not tell a read from a
// write. A name not listed counts as metadata, so a new tool that runs SQL has to be added here
// and in start_approval.
std::optional<std::string> start_access_kind(std::string_view tool) {
  if (tool == "fetch_rows") return "read";
  if (tool == "stage_edits" || tool == "open_in_vesk") return "handoff";
  if (tool == "run_query" || tool == "run_write" || tool == "explain_query") return std::nullopt;
  return "metadata";
}

std::string start_approval(std::string_view tool) {
  if (tool == "run_query" || tool == "run_write" || tool == "explain_query") return "not_evaluated";
  return "not_required";
}

// The record's rows as this connection last counted them, kept in a table
// of the connection's own (gone with it): one write and one read a call,
// however many rows are kept. Counted afresh when the table is missing.
StoreResult<std::int64_t> counted_activity_rows(sqlite3* db) {
  if (auto made = sqlite_exec(db, "CREATE TEMP TABLE IF NOT EXISTS agent_activity_count (n INTEGER NOT NULL)");
      !made) {
    return store_fail(std::move(made.error()));
  }
  // Gives a row only when the count table already holds one. It is empty on the connection's first
  // call and after a trim, and the code then falls through to a full count.
  auto bumped = SqliteStatement::prepare(db, "UPDATE temp.agent_activity_count SET n = n + 1 RETURNING n");
  if (!bumped) return store_fail(std::move(bumped.error()));
  auto stepped = bumped->step();
  if (!stepped) return store_fail(std::move(stepped.error()));
  if (*stepped) return bumped->integer(0);
  // The new activity row is already inserted at this point, so the count includes it and needs no
  // extra 1. If 1,500 rows result, this call returns 1,500 and the next one 1,501 through the
  // update above.
  if (auto counted = sqlite_exec(db, "INSERT INTO temp.agent_activity_count SELECT count(*) FROM agent_activity");
      !counted) {
    return store_fail(std::move(counted.error()));
  }
  auto read = SqliteStatement::prepare(db, "SELECT n FROM temp.agent_activity_count");
  if (!read) return store_fail(std::move(read.error()));
  auto found = read->step();
  if (!found) return store_fail(std::move(found.error()));
  if (!*found) return std::int64_t{0};
  return read->integer(0);
}

StoreResult<std::int64_t> insert_and_trim(Store& store, const AgentActivityEntry& row) {
  // Held until the function returns, so the insert, the count, the trim and any rollback run under
  // one lock.
  StoreLock held = store.lock();
  sqlite3* db = held.db();
  if (auto begun = sqlite_exec(db, "BEGIN DEFERRED"); !begun) return store_fail(std::move(begun.error()));
  // Counted inside the transaction, so a failed write rolls its count back.
  auto written = [&]() -> StoreResult<std::int64_t> {
    auto insert = SqliteStatement::prepare(db, insert_sql);
    if (!insert) return store_fail(std::move(insert.error()));
    // Each bind runs only if the one before succeeded, and so does the insert itself. The single
    // check after the chain therefore sees the first error.
    StoreResult<void> bound = insert->bind_int(1, row.at);
    if (bound) bound = insert->bind_text(2, row.session_id);
    if (bound) bound = insert->bind_text(3, row.client);
    if (bound) bound = insert->bind_text(4, row.connection_id);
    if (bound) bound = insert->bind_text(5, row.connection_name);
    if (bound) bound = insert->bind_text(6, environment_text(row.env));
    if (bound) bound = insert->bind_text(7, row.tool);
    if (bound) bound = insert->bind_text(8, row.reason);
    if (bound) bound = insert->bind_text(9, row.sql);
    if (bound) bound = insert->bind_text(10, row.outcome);
    if (bound) bound = insert->bind_text(11, row.words);
    if (bound) bound = insert->bind_int(12, static_cast<std::int64_t>(row.rows));
    if (bound) bound = insert->bind_int(13, static_cast<std::int64_t>(row.ms));
    if (bound) bound = insert->bind_optional_int(14, row.history_id);
    if (bound) bound = insert->bind_optional_text(15, row.result_id);
    if (bound) bound = insert->bind_optional_text(16, row.database);
    if (bound) bound = insert->bind_optional_text(17, row.access_kind);
    if (bound) bound = insert->bind_optional_text(18, row.approval);
    if (bound) bound = insert->bind_optional_int(19, row.approval_at);
    if (bound) bound = insert->bind_optional_int(20, row.dismissed_at);
    if (bound) bound = insert->run();
    if (!bound) return store_fail(std::move(bound.error()));
    // Has to be read before the rows are counted: a fresh count inserts into the temporary table,
    // which would replace the connection's last insert id.
    const std::int64_t id = sqlite3_last_insert_rowid(db);
    auto rows = counted_activity_rows(db);
    if (!rows) return store_fail(std::move(rows.error()));
    // With 20,000 kept writes the limit is 1,000 + 20,000 + 1,000 = 22,000, so the trim first runs
    // at row 22,001.
    if (*rows > kept_activity_rows + kept_agent_write_rows + activity_trim_slack) {
      auto trim = SqliteStatement::prepare(db, trim_sql);
      if (!trim) return store_fail(std::move(trim.error()));
      StoreResult<void> trimmed = trim->bind_int(1, kept_activity_rows);
      // The age limit is measured from the new row's own time, not from a second reading of the
      // clock.
      if (trimmed) trimmed = trim->bind_int(2, row.at - kept_agent_write_ms);
      if (trimmed) trimmed = trim->bind_int(3, kept_agent_write_rows);
      if (trimmed) trimmed = trim->run();
      // The trim does not report how many rows it removed, so the count is dropped and the next
      // call counts afresh.
      if (trimmed) trimmed = sqlite_exec(db, "DELETE FROM temp.agent_activity_count");
      if (!trimmed) return store_fail(std::move(trimmed.error()));
    }
    if (auto committed = sqlite_exec(db, "COMMIT"); !committed) return store_fail(std::move(committed.error()));
    return id;
  }();
  // Some SQLite errors end the transaction by themselves, and a ROLLBACK would then fail.
  // Autocommit is 0 only while the transaction is still open, which includes a COMMIT that failed
  // and left it so.
  if (!written && sqlite3_get_autocommit(db) == 0) (void)sqlite_exec(db, "ROLLBACK");
  return written;
}

StoreResult<void> update_row(Store& store, std::int64_t id, std::string_view outcome, std::string_view words,
                             std::uint64_t rows, std::uint64_t ms, std::optional<std::int64_t> history_id,
                             const std::optional<std::string>& result_id) {
  StoreLock held = store.lock();
  auto update = SqliteStatement::prepare(held.db(), update_sql);
  if (!update) return store_fail(std::move(update.error()));
  StoreResult<void> bound = update->bind_int(1, id);
  if (bound) bound = update->bind_text(2, outcome);
  if (bound) bound = update->bind_text(3, words);
  // The casts here and below keep their value because finish_agent_activity turns away anything
  // above the signed 64-bit maximum first.
  if (bound) bound = update->bind_int(4, static_cast<std::int64_t>(rows));
  if (bound) bound = update->bind_int(5, static_cast<std::int64_t>(ms));
  if (bound) bound = update->bind_optional_int(6, history_id);
  if (bound) bound = update->bind_optional_text(7, result_id);
  if (bound) bound = update->run();
  return bound;
}

}  // namespace

// Stops at the largest signed value instead of wrapping to a negative time, which would sort the
// row as the oldest.
std::int64_t now_unix_ms() {
  const std::uint64_t ms = base::unix_time_ms();
  return ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(ms);
}

ActivityHandle::ActivityHandle(EngineContext engine, std::int64_t id)
    : engine_(std::move(engine)), id_(id), started_(std::chrono::steady_clock::now()) {}

ActivityHandle::ActivityHandle(ActivityHandle&& other) noexcept
    : engine_(std::move(other.engine_)),
      id_(other.id_),
      started_(other.started_),
      done_(other.done_),
      statement_started_(other.statement_started_) {
  // The source gives up the row. Without this its destructor would close a row that the new handle
  // still uses.
  other.done_ = true;
}

ActivityHandle& ActivityHandle::operator=(ActivityHandle&& other) noexcept {
  // Assigning a handle to itself must return before the close below, which would otherwise finish
  // its own running row.
  if (this == &other) return *this;
  close_unfinished();
  engine_ = std::move(other.engine_);
  id_ = other.id_;
  started_ = other.started_;
  done_ = other.done_;
  statement_started_ = other.statement_started_;
  other.done_ = true;
  return *this;
}

ActivityHandle::~ActivityHandle() { close_unfinished(); }

void ActivityHandle::close_unfinished() noexcept {
  // Does nothing for a finished or moved-from handle, nor for one without an engine.
  if (done_ || !engine_) return;
  done_ = true;
  const std::string_view words = statement_started_ ? cancelled_after_start : ended_early;
  // The closure can run after the handle is gone, so it captures copies and not the handle itself.
  // The words may stay a view because both texts are constants. The elapsed time is taken now, so
  // waiting for a worker does not add to it.
  auto finish = [engine = engine_, id = id_, words, ms = elapsed_ms()] {
    finish_agent_activity(*engine->store, *engine->agents, id, "closed", words, 0, ms, std::nullopt, std::nullopt);
  };
  // A dropped call must not block a runtime worker on the store.
  base::run_off_worker(std::move(finish));
}

std::uint64_t ActivityHandle::elapsed_ms() const {
  const auto now = std::chrono::steady_clock::now();
  if (now < started_) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count());
}

void ActivityHandle::finish(std::string_view outcome, std::string_view words, const ActivityDetails& details) {
  if (done_) return;
  // Set before the write, so a failed store update is not tried again and the destructor does not
  // close the row over this outcome.
  done_ = true;
  if (!engine_) return;
  finish_agent_activity(*engine_->store, *engine_->agents, id_, outcome, words, details.rows,
                        details.ms.value_or(elapsed_ms()), details.history_id, details.result_id);
}

AgentToolReply ActivityHandle::fail(std::string_view outcome, std::string text) {
  // The text is read as a view here and moved into the reply only afterwards; the two steps cannot
  // be swapped.
  finish(outcome, text, ActivityDetails{});
  return AgentToolReply{std::move(text), true};
}

AgentToolReply fail_agent_activity(ActivityHandle& handle, std::string_view outcome, std::string text) {
  return handle.fail(outcome, std::move(text));
}

ActivityHandle start_agent_activity(const EngineContext& engine, const AgentSession& session, std::string_view tool,
                                    const ActivityTarget& target, std::string_view reason, std::string_view sql,
                                    std::string_view first_outcome) {
  AgentActivityEntry row;
  row.at = now_unix_ms();
  row.session_id = session.id;
  row.client = session.client;
  row.connection_id = target.connection_id;
  row.connection_name = target.connection_name;
  row.env = target.env;
  row.database = target.database;
  row.tool = tool;
  row.outcome = first_outcome;
  row.access_kind = start_access_kind(tool);
  row.approval = start_approval(tool);

  // Looked up once, so the SQL and the reason are masked by the same rules. For a target without a
  // connection id the lookup may find nothing, and the fallback applies.
  const core::EngineKind rules = masking_engine(*engine->store, row.connection_id);
  // Masked whole, then cut: a row keeps an agent's text to a bounded head
  // with its length, so the record stays readable and the state database
  // small whatever an agent sends.
  row.sql = keep_agent_sql(mask_secrets_in_sql(sql, rules), rules, kept_agent_text_bytes);
  row.reason = cut_for_keeping(mask_secrets_in_sql(reason, rules), kept_agent_text_bytes);
  // An unresolved connection text over the bound was refused unread.
  if (row.connection_id.empty() && row.connection_name.size() > max_agent_connection_text_bytes) {
    // An empty id marks a target whose name is still the agent's own text. The name of a resolved
    // connection is not cut.
    row.connection_name = std::string(utf8_prefix(row.connection_name, max_agent_connection_text_bytes));
  }

  auto id = insert_and_trim(*engine->store, row);
  if (!id) {
    report("log agent activity", id.error());
    // The call goes on without a record and nothing is announced. Its handle still measures time,
    // and finishing it does nothing because of the id 0.
    return ActivityHandle(engine, 0);
  }
  // Filled in before the event, so a listener can match later updates to this row.
  row.id = *id;
  engine->agents->events.send(agent_event::ActivityAdded{row});
  return ActivityHandle(engine, *id);
}

void finish_agent_activity(Store& store, AgentHub& hub, std::int64_t id, std::string_view outcome,
                           std::string_view words, std::uint64_t rows, std::uint64_t ms,
                           std::optional<std::int64_t> history_id, const std::optional<std::string>& result_id) {
  if (id == 0) return;
  auto found = find_agent_activity(store, id);
  // The row may have been trimmed while the call ran. Nothing is then updated or announced.
  if (!found) return;
  AgentActivityEntry row = std::move(*found);

  // Only these two outcomes settle a waiting approval: "closed" stores "cancelled" and "timed_out"
  // stores the same word. With any other outcome the approval stays as it is.
  if (row.approval == "waiting" && (outcome == "closed" || outcome == "timed_out")) {
    const std::string settled = outcome == "closed" ? "cancelled" : "timed_out";
    const std::int64_t at = now_unix_ms();
    if (auto set = store.set_activity_approval(id, settled, at)) {
      // The copy changes only after the store accepted the approval, so the event below does not
      // show one that was not saved. A failure here is printed and the outcome is still written.
      row.approval = settled;
      row.approval_at = at;
    } else {
      report("settle activity approval", set.error());
    }
  }

  // Masking the words here covers each way a call can end, the background close included.
  const std::string masked = mask_secrets_in_sql(words, masking_engine(store, row.connection_id));
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // SQLite integers are signed 64-bit, so a larger value would become negative in the cast. The
  // update is given up instead, and no event follows.
  if (rows > largest) return report("update agent activity", StoreError::out_of_range("activity rows"));
  if (ms > largest) return report("update agent activity", StoreError::out_of_range("activity ms"));

  if (auto updated = update_row(store, id, outcome, masked, rows, ms, history_id, result_id); !updated) {
    return report("update agent activity", updated.error());
  }
  // Repeats in the copy what was just stored, so the event carries the whole row without reading
  // it again.
  row.outcome = outcome;
  row.words = masked;
  row.rows = rows;
  row.ms = ms;
  row.history_id = history_id;
  row.result_id = result_id;
  hub.events.send(agent_event::ActivityUpdated{std::move(row)});
}

void record_activity_decision(Store& store, AgentHub& hub, std::int64_t id, std::string_view approval) {
  if (auto set = store.set_activity_approval(id, approval, now_unix_ms()); !set) {
    return report("record activity decision", set.error());
  }
  // Read back after the write, so the event shows the approval and its time as stored. A row that
  // is gone or cannot be read sends no event.
  if (auto row = find_agent_activity(store, id)) hub.events.send(agent_event::ActivityUpdated{std::move(*row)});
}

std::optional<AgentActivityEntry> find_agent_activity(Store& store, std::int64_t id) {
  // Two layers: a failed read is printed and gives none, while a row that does not exist gives
  // none without a message.
  auto row = store.agent_activity_row(id);
  if (!row) {
    report("read agent activity", row.error());
    return std::nullopt;
  }
  return std::move(*row);
}

}  // namespace vesk::engine
