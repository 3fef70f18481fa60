// The MySQL engine's apply of a reviewed plan: on a pooled connection held
// for the apply alone, the table is locked for writing, read again and
// changed statement by statement, each DDL statement committing as it ends,
// while the lock keeps every other session out of the table. On MariaDB the
// plan's statements and the connection's table listing after them go in one
// compound statement, so that the lock is held for three round trips: the
// lock, the reading, the change.

#include "core/engines/mysql/mysql_schema_apply.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/cancel_handle.h"
#include "core/cancel/run_cancelable.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_catalog.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/engines/mysql/mysql_table_structure.h"
#include "core/schema/locked_schema_apply.h"
#include "core/schema/schema_operations.h"
#include "core/schema/stoppable_apply_session.h"

namespace vesk::core {

namespace {

bool is_sql_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first `count` words of `text`, upper-cased, one space between them.
std::string leading_words(std::string_view text, std::size_t count) {
  std::string words;
  std::size_t at = 0;
  for (std::size_t n = 0; n < count; ++n) {
    while (at < text.size() && is_sql_space(text[at])) ++at;
    if (at == text.size()) break;
    if (n > 0) words += ' ';
    for (; at < text.size() && !is_sql_space(text[at]); ++at) {
      const char c = text[at];
      words += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return words;
}

// Without backslashes a quote ends at the next of its kind, a doubled quote
// being one closed and one opened.
bool closes_every_quote(std::string_view text) {
  char open = 0;
  for (const char c : text) {
    if (open != 0) {
      if (c == open) open = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      open = c;
    }
  }
  return open == 0;
}

}  // namespace

bool mariadb_compound_carries(std::string_view statement) {
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 7> kinds{{
      {"ALTER TABLE", 2},
      {"CREATE TABLE", 2},
      {"CREATE INDEX", 2},
      {"CREATE UNIQUE INDEX", 3},
      {"DROP INDEX", 2},
      {"DROP TABLE", 2},
      {"RENAME TABLE", 2},
  }};
  bool known = false;
  for (const auto& [kind, words] : kinds) known = known || leading_words(statement, words) == kind;
  if (!known) return false;
  static constexpr std::array<std::string_view, 6> ends_or_hides{";", "\\", "#", "--", "/*", std::string_view("\0", 1)};
  for (const std::string_view mark : ends_or_hides) {
    if (statement.find(mark) != std::string_view::npos) return false;
  }
  return closes_every_quote(statement);
}

std::string mariadb_apply_compound(const std::vector<std::string>& statements, std::string_view last_reading) {
  std::string text = "SET STATEMENT max_statement_time = 0 FOR BEGIN NOT ATOMIC\n";
  for (std::size_t i = 0; i < statements.size(); ++i) {
    text += statements[i];
    text += "\n;\nSELECT " + std::to_string(i + 1) + ";\n";
  }
  // Spelled out against a session's completion_type: a chained COMMIT would
  // leave the pooled session in a transaction, a releasing one would end it.
  text += "START TRANSACTION;\nCOMMIT AND NO CHAIN NO RELEASE;\nSELECT 0;\n";
  text += last_reading;
  text += ";\nEND";
  return text;
}

namespace {

base::Async<DbResult<void>> read_keeping_error(MySqlConnection& connection, std::string sql,
                                               std::vector<MySqlRows>& sets, std::optional<DbClientError>& raw) {
  auto read = co_await mysql_read_result_sets(connection, std::move(sql), sets);
  if (!read) raw = read.error();
  co_return read;
}

class MySqlApplySession final : public StoppableApplySession<MySqlConnection> {
 public:
  // `before_reading` (a setting) goes with the reading of the table under
  // its lock. With `compound`, the plan's statements go in one compound
  // statement, the connection's tables read after them.
  MySqlApplySession(CancelableConnection<MySqlConnection>& taken, bool mariadb, std::string before_reading,
                    bool compound)
      : StoppableApplySession(*taken.connection, taken.cancel_target, taken.cancel_handle),
        mariadb_(mariadb),
        compound_(compound),
        before_reading_(std::move(before_reading)) {}

  base::Async<Result<TableStructure>> load_structure(TableRef table) override {
    co_return co_await load_mysql_table_structure_on(connection(), std::move(table), mariadb_,
                                                     std::exchange(before_reading_, {}));
  }

  base::Async<Result<void>> execute_to_end(std::string sql) override {
    auto done = co_await StoppableApplySession::execute_to_end(std::move(sql));
    ended_ = done.has_value();
    co_return done;
  }

  base::Async<Result<void>> run_statements(const std::vector<std::string>& statements,
                                           std::uint64_t& completed) override {
    if (!compound_) co_return co_await StoppableApplySession::run_statements(statements, completed);
    // A set per statement that took effect (its one-row mark), then the
    // listing's.
    std::vector<MySqlRows> sets;
    std::optional<DbClientError> raw;
    auto ran = co_await read_sets(mariadb_apply_compound(statements, mysql_list_tables_sql), sets, raw);
    if (!ran && sets.empty() && raw && is_mysql_parse_error(*raw)) {
      // A session whose sql_mode has no such statement (Oracle's) ran none
      // of it: one statement at a time, the session's limit lifted for them.
      if (auto lifted = co_await execute(std::string(lift_statement)); !lifted) co_return lifted;
      lifted_on_session_ = true;
      co_return co_await StoppableApplySession::run_statements(statements, completed);
    }
    completed = std::min<std::uint64_t>(sets.size(), statements.size());
    // Once every statement took effect, only the release and the listing
    // after them can have failed: the change stands, the lock is released
    // by the caller unless its mark came, and the tables are read later.
    if (completed == statements.size() && !abandoned()) {
      const std::size_t listing_at = statements.size() + 1;
      released_with_statements_ = sets.size() >= listing_at;
      if (ran && sets.size() > listing_at) {
        if (auto tables = mysql_table_entries_of(sets[listing_at])) listing_ = std::move(*tables);
      }
      co_return Result<void>{};
    }
    if (!ran) co_return ran;
    co_return fail(VeskError(ErrorKind::OutcomeUnknown, "The server ended the change without saying which statements ran"));
  }

  // One text whose result sets it keeps in `sets`, also those that came
  // before a failure; a cancel of the apply stops it on the server. The
  // client's own error, unmapped, goes to `raw`.
  base::Async<Result<void>> read_sets(std::string sql, std::vector<MySqlRows>& sets,
                                      std::optional<DbClientError>& raw) {
    co_return co_await stoppable(read_keeping_error(connection(), std::move(sql), sets, raw));
  }

  bool released_with_statements() const override { return released_with_statements_; }

  // The table's lock was released (or never taken) and the connection is in
  // step: nothing of the apply but its session's settings outlives it.
  bool released() { return !abandoned() && ended_ && connection().reusable(); }
  // Whether the session's statement limit was lifted for the statements.
  bool lifted_on_session() const { return lifted_on_session_; }
  std::optional<std::vector<TableEntry>> take_listing() { return std::exchange(listing_, std::nullopt); }

  static constexpr std::string_view lift_statement = "SET SESSION max_statement_time = 0";

 private:
  bool mariadb_ = false;
  bool compound_ = false;
  std::string before_reading_;
  bool ended_ = true;
  bool lifted_on_session_ = false;
  bool released_with_statements_ = false;
  std::optional<std::vector<TableEntry>> listing_;
};

// The pooled connections' 10 s, for the table's metadata lock (which LOCK
// TABLES and every DDL statement wait for) as for row locks; the server's
// own default for the first is a day or more. A connection whose start made
// the pool's limits has them (nothing on a pooled connection changes them),
// so they are not sent again. MariaDB's limit on every statement's time is
// lifted for a change of a table (a table rebuilt runs as long as it takes);
// a new table is made empty, well within it. MySQL's binds reads only. A
// compound statement lifts it for itself alone; otherwise it is lifted on
// the session and put back after the apply. The lift is needed by the
// first plan statement only, so with the limits in place it goes with the
// reading under the lock (`lift`), in its round trip.
TableLockSteps mysql_lock_steps(const TableRef& table, bool lift_on_session, bool limits_in_place,
                                std::string& lift) {
  TableLockSteps steps;
  steps.atomic = false;
  if (!limits_in_place) {
    std::string limits(mysql_lock_wait_statement);
    if (lift_on_session) limits += ", max_statement_time = 0";
    steps.limits.push_back(std::move(limits));
  } else if (lift_on_session) {
    lift = MySqlApplySession::lift_statement;
  }
  steps.lock = "LOCK TABLES " + quote_qualified(SqlDialect::MySql, table) + " WRITE";
  steps.release = "UNLOCK TABLES";
  steps.undo = "UNLOCK TABLES";
  return steps;
}

bool compound_carries_all(const std::vector<std::string>& statements) {
  return !statements.empty() && std::all_of(statements.begin(), statements.end(), [](const std::string& statement) {
    return mariadb_compound_carries(statement);
  });
}

// The server stopped the statement where it stood (a KILL QUERY, its time
// limit), which may be after a statement of the block took effect.
bool interrupted(const std::optional<DbClientError>& raw) {
  constexpr std::uint16_t query_interrupted = 1317;
  constexpr std::uint16_t connection_killed = 1927;
  constexpr std::uint16_t statement_timeout = 1969;
  return raw && raw->error_class == DbErrorClass::Database &&
         (raw->mysql_number == query_interrupted || raw->mysql_number == connection_killed ||
          raw->mysql_number == statement_timeout);
}

// A plan that makes a table on MariaDB (no lock: its CREATE fails on a name
// taken meanwhile): one compound statement that checks that the name is
// still free, runs the plan's statements as reviewed, each followed by a
// one-row mark (so that a failure says how many took effect), and reads the
// connection's tables and the new table's storage engine and structure, for
// the catalog and an import into it. None when the compound
// cannot be sent (a statement it cannot carry whole, a name the library
// cannot escape) or was not parsed, which ran nothing: the plan then goes
// one statement at a time. A reading that fails after the statements took
// effect is left out of the outcome, whose readers then read it again.
base::Async<std::optional<Result<ApplyOutcome>>> create_in_one_round_trip(MySqlApplySession& session,
                                                                           MySqlConnection& connection,
                                                                           const SchemaChangePlan& plan) {
  const bool creates_only =
      compound_carries_all(plan.statements) &&
      std::all_of(plan.statements.begin(), plan.statements.end(),
                  [](const std::string& statement) { return statement.starts_with("CREATE TABLE "); });
  if (plan.reviewed_structure || !creates_only) co_return std::nullopt;
  auto readings = mysql_after_create_readings(connection, plan.table);
  if (!readings) co_return std::nullopt;
  std::string first;
  for (const std::string& statement : plan.statements) first += statement + "\n;\nSELECT 1 AS vesk_done;\n";
  first += (*readings)[0] + ";\n" + (*readings)[1];
  auto block = mariadb_structure_block_unless_taken(connection, plan.table, first);
  if (!block) co_return std::nullopt;

  std::vector<MySqlRows> sets;
  std::optional<DbClientError> raw;
  auto ran = co_await session.read_sets(std::move(*block), sets, raw);
  // The name was taken when the block began: it ran nothing else, and the
  // plan is refused as its check before the block refused it.
  if (mariadb_name_taken_set(sets)) co_return std::optional<Result<ApplyOutcome>>(fail(schema_plan_outdated_error()));
  const std::size_t statements = plan.statements.size();
  ApplyOutcome outcome;
  outcome.atomic = false;
  outcome.completed_steps = std::min(sets.size(), statements);
  if (!ran && outcome.completed_steps < statements) {
    if (sets.empty() && raw && is_mysql_parse_error(*raw)) co_return std::nullopt;
    VeskError failure = std::move(ran.error());
    // The statement under way when the server stopped the block, or when
    // it was let go, may have taken effect.
    if (session.abandoned() || interrupted(raw) || failure.kind == ErrorKind::Cancelled) {
      failure.kind = ErrorKind::OutcomeUnknown;
    }
    outcome.failure = std::move(failure);
    co_return std::optional<Result<ApplyOutcome>>(std::move(outcome));
  }
  if (!ran) co_return std::optional<Result<ApplyOutcome>>(std::move(outcome));
  sets.erase(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(statements));
  if (sets.size() < mysql_after_create_sets) co_return std::optional<Result<ApplyOutcome>>(std::move(outcome));
  if (auto listing = mysql_table_entries_of(sets[0])) outcome.listing = std::move(*listing);
  const bool keeps_transactions = mysql_atomic_storage_engine(sets[1]).has_value();
  sets.erase(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(mysql_after_create_sets));
  if (auto structure = mariadb_structure_of_block(plan.table, std::move(sets)); structure && keeps_transactions) {
    outcome.created_structure = std::move(*structure);
  }
  co_return std::optional<Result<ApplyOutcome>>(std::move(outcome));
}

}  // namespace

base::Async<Result<ApplyOutcome>> MySqlEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  if (auto may = check_plan_may_run(*this, plan); !may) co_return fail(std::move(may.error()));
  auto version = co_await server_version();
  if (!version) co_return fail(std::move(version.error()));
  const bool mariadb = is_mariadb_version(*version);
  // The caller's cancel (a forced close of the connection) stops the taking
  // of the connection and the statement running when it comes.
  std::optional<base::CancelHandle> cancel = co_await base::current_cancel_handle();
  if (cancel && cancel->is_cancelled()) co_return fail(stopped_error());
  auto taken = co_await open_unless_cancelled(cancel, cancel_aware_acquire_mysql(*this));
  if (!taken) co_return fail(std::move(taken.error()));
  const bool lifted = mariadb && plan.reviewed_structure.has_value();
  const bool compound = lifted && compound_carries_all(plan.statements);
  std::string lift;
  const TableLockSteps steps =
      mysql_lock_steps(plan.table, lifted && !compound, taken->connection->start_settings_applied(), lift);
  MySqlApplySession session(*taken, mariadb, std::move(lift), compound);
  std::optional<Result<ApplyOutcome>> created;
  if (mariadb) created = co_await create_in_one_round_trip(session, *taken->connection, plan);
  Result<ApplyOutcome> outcome;
  if (created) {
    outcome = std::move(*created);
  } else {
    outcome = co_await apply_plan_under_table_lock(session, plan, steps);
    if (outcome && !outcome->failure) outcome->listing = session.take_listing();
  }
  // A connection that may still hold the lock, or whose statement limit
  // cannot be put back, never goes back to the pool.
  bool fit = session.released();
  if (fit && ((lifted && !compound) || session.lifted_on_session())) {
    fit = (co_await taken->connection->execute(std::string(mariadb_statement_limit_statement))).has_value();
  }
  if (!fit) taken->connection.close_on_release();
  co_return outcome;
}

}  // namespace vesk::core
