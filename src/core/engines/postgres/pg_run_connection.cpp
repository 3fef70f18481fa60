#include "core/engines/postgres/pg_run_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "base/text/utf8.h"
#include "core/dialect/cell_texts.h"
#include "core/engine/binary_cells.h"
#include "core/engine/row_keeping.h"
#include "core/engine/spent_rows.h"
#include "core/engines/postgres/pg_copy_text.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_reached_functions.h"
#include "core/engines/postgres/pg_secret_columns.h"
#include "core/engines/postgres/pg_session_setup.h"
#include "core/engines/postgres/pg_statement_error.h"
#include "core/engines/postgres/pg_type_names.h"
#include "core/error/db_error_mapping.h"
#include "core/run/transaction_words.h"
#include "core/sql/plain_read.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/statement_class.h"
#include "core/sql/statement_label.h"

namespace vesk::core {

namespace {

// A setting the server reports on every change (ParameterStatus); none
// when it never did.
std::optional<std::string> parameter_status(const PgConnection& connection, const char* name) {
  const char* value = PQparameterStatus(connection.native(), name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

namespace {

constexpr std::string_view unnamed_type = "?";

std::string type_name_of(std::uint32_t oid) {
  const auto name = builtin_pg_type_name(oid);
  return std::string(name ? *name : unnamed_type);
}

std::vector<ResultColumn> columns_of(const PgResult& result) {
  std::vector<ResultColumn> columns;
  columns.reserve(static_cast<std::size_t>(result.columns()));
  for (int i = 0; i < result.columns(); ++i) {
    columns.push_back(ResultColumn{std::string(result.column_name(i)), type_name_of(result.column_type(i)), {}, false});
  }
  return columns;
}

std::vector<std::uint32_t> type_oids_of(const PgResult& result) {
  std::vector<std::uint32_t> oids;
  for (int i = 0; i < result.columns(); ++i) oids.push_back(result.column_type(i));
  return oids;
}

std::vector<PgColumnOrigin> origins_of(const PgResult& result) {
  std::vector<PgColumnOrigin> origins;
  for (int i = 0; i < result.columns(); ++i) {
    origins.push_back(PgColumnOrigin{result.column_table(i), result.column_table_number(i)});
  }
  return origins;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea arrives in the server's hex form, "\x" and two digits per byte; a
// pair that is not hexadecimal is skipped. At most `at_most` bytes are
// decoded.
std::string bytea_bytes(std::string_view hex, std::size_t at_most = std::string_view::npos) {
  std::string bytes;
  bytes.reserve(std::min(hex.size() / 2, at_most));
  for (std::size_t i = 0; i + 1 < hex.size() && bytes.size() < at_most; i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) continue;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// The bytes `bytea_bytes` would decode, counted.
std::uint64_t bytea_size(std::string_view hex) {
  std::uint64_t size = 0;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) size += hex_value(hex[i]) >= 0 && hex_value(hex[i + 1]) >= 0;
  return size;
}

// With `cut`, a long value is cut from the result's own copy of it: a bytea
// is decoded only as far as its head shows.
Cell cell_of(std::string_view value, const ResultColumn* column, bool cut = false) {
  if (value.starts_with("\\x") && column != nullptr && column->type_name == "BYTEA") {
    const std::string_view hex = value.substr(2);
    if (!cut) return encode_binary_cell(bytea_bytes(hex));
    const std::uint64_t size = bytea_size(hex);
    if (size <= long_value_bytes) return binary_cell(bytea_bytes(hex), true);
    return cut_binary_cell(bytea_bytes(hex, cut_binary_head_bytes), size);
  }
  return text_cell(value, cut);
}

// With `cut`, long values are kept cut (see `RowKeeping`).
Row cells_of(const PgResult& result, const std::vector<ResultColumn>& columns, bool cut = false) {
  Row row;
  row.reserve(static_cast<std::size_t>(result.columns()));
  for (int i = 0; i < result.columns(); ++i) {
    if (result.is_null(0, i)) {
      row.emplace_back();
      continue;
    }
    const auto at = static_cast<std::size_t>(i);
    row.emplace_back(cell_of(result.value(0, i), at < columns.size() ? &columns[at] : nullptr, cut));
  }
  return row;
}

// One line of COPY's text format as the row the same statement gives when
// read bare: the fields hold the same texts, escaped.
Row copied_cells(std::string_view line, const std::vector<ResultColumn>& columns) {
  Row row;
  row.reserve(columns.size());
  std::string unescaped;
  for_each_copy_field(line, columns.size(), [&](std::size_t i, std::optional<std::string_view> field) {
    if (!field) {
      row.emplace_back();
    } else if (field->find('\\') == std::string_view::npos) {
      row.emplace_back(cell_of(*field, &columns[i]));
    } else {
      unescaped.clear();
      append_copy_text_unescaped(unescaped, *field);
      row.emplace_back(cell_of(unescaped, &columns[i]));
    }
    return true;
  });
  return row;
}

bool has_unnamed_type(const std::vector<ResultColumn>& columns) {
  return std::any_of(columns.begin(), columns.end(), [](const ResultColumn& c) { return c.type_name == unnamed_type; });
}

std::string int8_array_text(const std::vector<std::uint32_t>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  out += '}';
  return out;
}

std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// What one statement's answer gave, read as it streamed in.
struct Answer {
  ResultSet first;
  std::vector<ResultSet> extra_results;
  ResultSet current_extra;
  std::vector<std::uint32_t> first_type_oids;
  std::optional<std::vector<PgColumnOrigin>> origins;  // of the first row that arrived
  std::size_t commands_completed = 0;
  std::uint64_t first_count = 0;
  std::size_t kept = 0;
  bool truncated = false;
  RowAllowance* allowance = nullptr;

  ResultSet& current() { return commands_completed == 0 ? first : current_extra; }

  // False once the row cap or the run's byte bound is reached: the row is
  // dropped and its set marked cut. Reading may go on (a statement that is
  // not a plain read is read to its end), keeping no further rows.
  bool take_row(const PgResult& row) {
    ResultSet& set = current();
    if (set.rows.empty() && set.columns.empty()) {
      set.columns = columns_of(row);
      if (commands_completed == 0) first_type_oids = type_oids_of(row);
    }
    if (!origins) origins = origins_of(row);
    if (kept < pg_row_cap && !allowance->spent()) {
      Row cells = cells_of(row, set.columns, allowance->cuts());
      if (allowance->admit(cells)) {
        set.rows.push_back(std::move(cells));
        ++kept;
        return true;
      }
    }
    truncated = true;
    set.truncated = true;
    return false;
  }

  void command_completed(const PgResult& end) {
    if (++commands_completed == 1) {
      first_count = end.affected_rows();
      return;
    }
    if (!current_extra.rows.empty() || current_extra.truncated) extra_results.push_back(std::move(current_extra));
    current_extra = ResultSet{};
  }

  void finish() {
    if (!current_extra.rows.empty() || current_extra.truncated) extra_results.push_back(std::move(current_extra));
  }
};

}  // namespace

PgRunConnection::PgRunConnection(PgConnection connection, bool backslash_escapes, bool read_only_session,
                                 std::optional<std::string> time_zone, std::optional<SessionPlace> place,
                                 SessionHolder holder)
    : place_(std::move(place)),
      connection_(std::move(connection)),
      backslash_escapes_(backslash_escapes),
      read_only_session_(read_only_session),
      holder_(holder),
      time_zone_(std::move(time_zone)) {}

base::Async<Result<void>> PgRunConnection::begin_read_only() {
  restored_with_statement_ = false;
  auto done = co_await connection_.execute("BEGIN READ ONLY; SELECT 1");
  if (!done) co_return fail(map_db_error(std::move(done.error())));
  co_return Result<void>();
}

base::Async<void> PgRunConnection::rollback() {
  // Nothing to end: the statement before ended the transaction itself.
  if (connection_.settled() && PQtransactionStatus(connection_.native()) == PQTRANS_IDLE) co_return;
  restored_with_statement_ = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (co_await connection_.execute("ROLLBACK")) co_return;
  }
}

base::Async<void> PgRunConnection::rollback_quietly() {
  restored_with_statement_ = false;
  (void)co_await connection_.execute("ROLLBACK");
}

base::Async<void> PgRunConnection::close() {
  connection_.close();
  place_.reset();
  co_return;
}

base::Async<Result<void>> PgRunConnection::execute_text(std::string text) {
  restored_with_statement_ = false;
  auto done = co_await connection_.execute(std::move(text));
  if (!done) co_return fail(map_db_error(std::move(done.error())));
  co_return Result<void>();
}

namespace {

// What a run can leave on the session past its transaction: advisory locks,
// settings, and a non-exclusive backup, which belongs to the session. Stopping
// a backup that is not running, or without the right to, fails in a way that
// means there is nothing to end; any other failure fails the reset, and the
// caller closes the session, which ends a backup too.
std::vector<std::string> session_reset() {
  return {"SELECT pg_advisory_unlock_all()", "RESET ALL",
          "DO $vesk$BEGIN "
          "IF current_setting('server_version_num')::int >= 150000 THEN PERFORM pg_backup_stop(false); "
          "ELSIF current_setting('server_version_num')::int >= 100000 THEN PERFORM pg_stop_backup(false, false); "
          "END IF; "
          "EXCEPTION WHEN object_not_in_prerequisite_state OR insufficient_privilege THEN NULL; "
          "END$vesk$"};
}

}  // namespace

base::Async<Result<void>> PgRunConnection::restore_session() {
  if (std::exchange(restored_with_statement_, false) && connection_.settled() &&
      PQtransactionStatus(connection_.native()) == PQTRANS_IDLE) {
    co_return Result<void>();
  }
  // RESET ALL also undoes what the connection was opened with, which goes
  // back in the same round trip.
  auto setting = apply_pg_run_settings(connection_, time_zone_, read_only_session_, session_reset());
  auto again = co_await std::move(setting);
  if (!again) co_return fail(map_db_error(std::move(again.error())));
  co_return Result<void>();
}

base::Async<TransactionState> PgRunConnection::probe_transaction() {
  // The server tells its transaction state at the end of every answer, and
  // nothing was sent since the last one: no round trip is needed. A
  // connection out of step is asked.
  if (connection_.settled()) {
    switch (PQtransactionStatus(connection_.native())) {
      case PQTRANS_IDLE: co_return TransactionState::NoTransaction;
      case PQTRANS_INTRANS: co_return TransactionState::InTransaction;
      case PQTRANS_INERROR: co_return TransactionState::FailedTransaction;
      default: break;
    }
  }
  restored_with_statement_ = false;
  auto savepoint = co_await connection_.execute("SAVEPOINT vesk_probe");
  if (savepoint) {
    (void)co_await connection_.execute("RELEASE SAVEPOINT vesk_probe");
    co_return TransactionState::InTransaction;
  }
  const DbClientError& error = savepoint.error();
  if (error.error_class != DbErrorClass::Database) co_return TransactionState::Unknown;
  if (error.code == "25P01") co_return TransactionState::NoTransaction;
  if (error.code == "25P02") co_return TransactionState::FailedTransaction;
  co_return TransactionState::Unknown;
}

base::Async<DbResult<PgRunConnection::Description>> PgRunConnection::describe(const std::string& text) {
  auto described = co_await connection_.describe(text);
  if (!described) co_return db_fail(std::move(described.error()));
  Description description{columns_of(*described), origins_of(*described)};
  co_await resolve_type_names(description.columns, type_oids_of(*described));
  co_return description;
}

base::Async<void> PgRunConnection::resolve_type_names(std::vector<ResultColumn>& columns,
                                                      const std::vector<std::uint32_t>& oids) {
  std::vector<std::uint32_t> wanted;
  for (std::size_t i = 0; i < columns.size() && i < oids.size(); ++i) {
    if (columns[i].type_name == unnamed_type && !catalog_type_names_.contains(oids[i])) wanted.push_back(oids[i]);
  }
  if (!wanted.empty()) {
    std::string sql = "SELECT t.oid::int8, t.typname::text FROM pg_type t WHERE t.oid::int8 = ANY($1)";
    std::vector<std::optional<std::string>> params{int8_array_text(sorted_unique(std::move(wanted)))};
    auto rows = co_await pg_fetch_rows(connection_, std::move(sql), std::move(params));
    // A failed lookup leaves the names unresolved.
    if (rows) {
      for (const auto& row : *rows) {
        if (row.size() < 2 || !row[0] || !row[1]) continue;
        catalog_type_names_[static_cast<std::uint32_t>(std::stoull(*row[0]))] = *row[1];
      }
    }
  }
  for (std::size_t i = 0; i < columns.size() && i < oids.size(); ++i) {
    if (columns[i].type_name != unnamed_type) continue;
    if (const auto found = catalog_type_names_.find(oids[i]); found != catalog_type_names_.end()) {
      columns[i].type_name = found->second;
    }
  }
}

base::Async<std::optional<std::string>> PgRunConnection::lookup_column_sources(
    std::vector<ResultColumn>& columns, const std::vector<PgColumnOrigin>& origins) {
  const std::size_t pairs = std::min(columns.size(), origins.size());
  std::vector<std::uint32_t> tables;
  for (std::size_t i = 0; i < pairs; ++i) {
    if (origins[i].table != 0 && origins[i].column != 0) tables.push_back(origins[i].table);
  }
  if (tables.empty()) co_return std::nullopt;
  std::string sql =
      "SELECT c.oid::int8, a.attnum::int2, n.nspname::text, c.relname::text, a.attname::text, c.relkind::text, "
      "current_setting('extra_float_digits') "
      "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.oid::int8 = ANY($1) AND a.attnum > 0 AND NOT a.attisdropped";
  std::vector<std::optional<std::string>> params{int8_array_text(sorted_unique(std::move(tables)))};
  auto rows = co_await pg_fetch_rows(connection_, std::move(sql), std::move(params));
  if (!rows) co_return std::nullopt;
  std::optional<std::string> float_digits;
  if (!rows->empty() && rows->front().size() >= 7) float_digits = rows->front()[6];
  for (std::size_t i = 0; i < pairs; ++i) {
    const PgColumnOrigin& origin = origins[i];
    if (origin.table == 0 || origin.column == 0) continue;
    const std::string table = std::to_string(origin.table);
    const std::string number = std::to_string(origin.column);
    for (const auto& row : *rows) {
      if (row.size() < 6 || row[0] != table || row[1] != number) continue;
      columns[i].source = ColumnSource{row[2].value_or(""), row[3].value_or(""), row[4].value_or("")};
      const std::string kind = row[5].value_or("");
      columns[i].read_only_source = kind != "r" && kind != "p";
      break;
    }
  }
  co_return float_digits;
}

base::Async<Result<StatementOutcome>> PgRunConnection::execute_pipelined(std::span<const ScriptStatement> statements,
                                                                         std::size_t index) {
  // A few statements ahead keep the server busy while an answer travels
  // back, without queueing the whole import in memory.
  constexpr std::size_t ahead = 4;
  const std::size_t last = statements.size() - 1;
  restored_with_statement_ = false;
  pipelined_ = std::max(pipelined_, index);
  while (pipelined_ <= last && pipelined_ <= index + ahead) {
    // Counted before it goes: a send that fails midway may still have
    // reached the server.
    const std::size_t sending = pipelined_++;
    if (auto sent = co_await connection_.pipeline_send(statements[sending].text); !sent) {
      co_return fail(pipelined_error(std::move(sent.error()), statements, index));
    }
    if (sending == 0) {
      for (const std::string& behind : behind_first_) {
        if (auto sent = co_await connection_.pipeline_send(behind); !sent) {
          co_return fail(pipelined_error(std::move(sent.error()), statements, index));
        }
        ++behind_first_unread_;
      }
    }
    // The sync goes out behind the last statement, the one that ends the
    // transaction: a failed statement before it makes the server skip it.
    if (sending == last) {
      if (auto synced = co_await connection_.pipeline_sync(); !synced) {
        co_return fail(pipelined_error(std::move(synced.error()), statements, index));
      }
    }
  }
  auto changed = co_await connection_.pipeline_result();
  // The sync's answer comes right behind the last statement's. Whatever
  // becomes of it, that statement has answered: a connection that fails
  // here is not given back, and the answer stands.
  if (index == last) (void)co_await connection_.leave_pipeline();
  if (!changed) co_return fail(pipelined_error(std::move(changed.error()), statements, index));
  for (; index == 0 && behind_first_unread_ > 0; --behind_first_unread_) {
    if (auto set = co_await connection_.pipeline_result(); !set) {
      co_return fail(pipelined_error(std::move(set.error()), statements, index));
    }
  }
  CollectedStatement pieces;
  pieces.first_count = *changed;
  pieces.statement_class = classify_statement(statements[index].text, SqlDialect::Postgres);
  pieces.label = statement_label(statements[index].text, SqlDialect::Postgres);
  co_return assemble_statement_outcome(std::move(pieces));
}

VeskError PgRunConnection::pipelined_error(DbClientError error, std::span<const ScriptStatement> statements,
                                           std::size_t index) {
  // A session the server ended while it ran this statement (an
  // administrator's termination, a crash of its process) comes with the
  // server's own last words, ahead of the end of the stream: the server ran
  // nothing after it.
  std::optional<std::string> last_words;
  if (error.error_class == DbErrorClass::Io &&
      (error.display.starts_with("FATAL:") || error.display.starts_with("PANIC:"))) {
    last_words = error.display;
  }
  VeskError failure = pg_statement_error(std::move(error), statements[index]);
  if (last_words && !failure.server) failure.server = std::move(last_words);
  // Once the transaction's end is on its way, an answer that leaves the
  // connection unusable (a server out of step, one that sent what no
  // statement gives) tells nothing of what the server did with the rest:
  // it counts as a loss.
  if (pipelined_ == statements.size() && !connection_.reusable() && failure.kind != ErrorKind::Lost &&
      failure.kind != ErrorKind::Unreachable && failure.kind != ErrorKind::Tls) {
    if (!failure.detail) failure.detail = failure.message;
    failure.kind = ErrorKind::Lost;
    failure.message = "Connection lost";
  }
  return failure;
}

base::Async<Result<StatementOutcome>> PgRunConnection::execute(const ScriptStatement& statement, bool read_only) {
  co_return co_await execute_statement(statement, read_only, false);
}

base::Async<Result<StatementOutcome>> PgRunConnection::execute_read_only(const ScriptStatement& statement) {
  co_return co_await execute_statement(statement, true, true);
}

base::Async<Result<StatementOutcome>> PgRunConnection::execute_statement(const ScriptStatement& statement,
                                                                        bool read_only, bool begin) {
  const StatementClass statement_class = classify_statement(statement.text, SqlDialect::Postgres);
  std::string label = statement_label(statement.text, SqlDialect::Postgres);
  restored_with_statement_ = false;
  // The reset that would follow the run goes behind the read's own
  // ROLLBACK instead, saving its round trip.
  std::optional<std::string> reset_behind;
  if (std::exchange(restore_with_next_read_, false) && begin) {
    if (auto settings = pg_run_settings_text(time_zone_, read_only_session_)) {
      std::string text;
      for (const std::string& step : session_reset()) text += step + ";\n";
      reset_behind = text + *settings;
    }
  }

  std::optional<Description> description;
  if (read_only) {
    // Before the statement is even described: describing it may already
    // call a type's input function. The transaction it is judged and run
    // in begins in the same round trip as the judgement's first reading.
    std::vector<PgPipelinedStatement> ahead;
    if (begin) ahead.push_back(PgPipelinedStatement{"BEGIN READ ONLY", {}});
    auto judged = co_await judge_reached_functions(connection_, statement, backslash_escapes_, ReachJudgement::Read,
                                                   std::move(ahead));
    if (!judged) co_return fail(std::move(judged.error()));
    // Planned only once it is known to be one statement that the server
    // can parse, so that a fault in it is reported as the statement's own:
    // the plan goes out behind the description, which the server skips
    // when the statement does not parse.
    std::vector<PgPipelinedStatement> planned;
    if (holder_ == SessionHolder::Agent) {
      if (auto plan = secret_columns_plan(statement)) planned.push_back(std::move(*plan));
    }
    const bool plan_sent = !planned.empty();
    std::string described_text = statement.text;
    auto sent = co_await connection_.send_describe(std::move(described_text), std::move(planned));
    DbResult<PgResult> described = db_fail(DbClientError::of_class(DbErrorClass::Other, "not described"));
    if (sent) {
      described = co_await connection_.read_description();
    } else {
      described = db_fail(std::move(sent.error()));
    }
    if (!described) {
      if (described.error().message.find("cannot insert multiple commands into a prepared statement") !=
          std::string::npos) {
        co_return fail(read_only_refusal(ReadOnlyIssue{"", statement.start_line, ReadOnlyIssueKind::SeveralStatements}));
      }
      co_return fail(pg_statement_error(std::move(described.error()), statement));
    }
    if (plan_sent) {
      auto read_columns = co_await judge_sent_secret_plan(connection_, statement);
      if (!read_columns) co_return fail(std::move(read_columns.error()));
    } else if (auto ended = co_await connection_.discard_rest(); !ended) {
      co_return fail(pg_statement_error(std::move(ended.error()), statement));
    }
    description = Description{columns_of(*described), origins_of(*described)};
    co_await resolve_type_names(description->columns, type_oids_of(*described));
  } else if (judge_writes_ && !is_transaction_command(statement.text, SqlDialect::Postgres)) {
    auto judged =
        co_await judge_reached_functions(connection_, statement, backslash_escapes_, ReachJudgement::Write);
    if (!judged) co_return fail(std::move(judged.error()));
  }

  // The read-only transaction this call began ends in the same round trip
  // as its statement: behind it in the text, which the server runs only
  // once the statement succeeded. The statement parsed as one whole
  // statement, and the line end closes a comment it may end with. A read
  // stopped at the cap, or a failure, leaves the ending to `rollback`.
  std::string sent_text = statement.text;
  if (begin) sent_text += "\n;\nROLLBACK";
  if (reset_behind) sent_text += ";\n" + *reset_behind;
  if (auto sent = co_await connection_.send_query(std::move(sent_text)); !sent) {
    co_return fail(pg_statement_error(std::move(sent.error()), statement));
  }
  const bool stoppable = is_plain_read(statement, SqlDialect::Postgres, backslash_escapes_, false);
  Answer answer;
  answer.allowance = &allowance();
  std::size_t ended = 0;  // commands of the text that ended
  bool reset_ended = false;
  const auto text_forms = [this] {
    return ResultTextSettings{parameter_status(connection_, "DateStyle"), parameter_status(connection_, "IntervalStyle"),
                              parameter_status(connection_, "TimeZone"), std::nullopt};
  };
  // The forms the statement's texts were written in, as the server
  // reported them at its end, before the reset behind it.
  std::optional<ResultTextSettings> written_in;
  for (bool reading = true; reading;) {
    std::optional<PgItem> item = connection_.buffered_row();
    if (!item) {
      auto next = co_await connection_.next();
      if (!next) {
        // Past the statement and its ROLLBACK, a failure is the reset's:
        // the statement's answer stands, and the session is put back on
        // its own after the run.
        if (reset_behind && ended >= 2) break;
        co_return fail(pg_statement_error(std::move(next.error()), statement));
      }
      item = std::move(*next);
    }
    switch (item->kind) {
      // Past the cap only a plain read stops; anything else is read to its
      // end, keeping no more rows, so its changes are complete. After the
      // statement's end a row is the reset's.
      case PgItemKind::Row:
        if (!begin || ended == 0) reading = answer.take_row(item->result) || !stoppable;
        break;
      case PgItemKind::CommandEnd:
        // The transaction's own end is no command of the statement's.
        if (!begin || answer.commands_completed == 0) answer.command_completed(item->result);
        if (++ended == 1 && reset_behind) written_in = text_forms();
        break;
      case PgItemKind::End:
        reading = false;
        reset_ended = reset_behind.has_value();
        break;
    }
  }
  answer.finish();

  // A capped plain read is left unread, for the run loop to stop; describing or
  // looking anything up now would first read all of it. A text of several
  // commands cannot be described, and inside a transaction the refusal
  // would abort it.
  const bool connection_free = !answer.truncated && answer.commands_completed <= 1;
  if (!description && connection_free &&
      (has_unnamed_type(answer.first.columns) ||
       (answer.first.rows.empty() && (statement_class.kind == StatementClassKind::Read ||
                                      has_returning_clause(statement.text, SqlDialect::Postgres))))) {
    if (auto described = co_await describe(statement.text)) description = std::move(*described);
  }

  std::optional<std::string> float_digits;
  if (connection_free) {
    if (answer.first.rows.empty() && description) {
      float_digits = co_await lookup_column_sources(description->columns, description->origins);
    } else if (!answer.first.truncated && answer.extra_results.empty() && answer.origins) {
      float_digits = co_await lookup_column_sources(answer.first.columns, *answer.origins);
    }
  }
  // As the server reports them after the statement: the forms its texts
  // were written in, which a save of an edit of these rows reads them by.
  ResultTextSettings written = written_in ? std::move(*written_in) : text_forms();
  written.extra_float_digits = std::move(float_digits);
  answer.first.text_settings = std::move(written);

  if (description && description->columns.size() == answer.first.columns.size()) {
    for (std::size_t i = 0; i < answer.first.columns.size(); ++i) {
      if (answer.first.columns[i].type_name == unnamed_type) {
        answer.first.columns[i].type_name = description->columns[i].type_name;
      }
    }
  }
  if (!connection_free) {
    // Names this connection already learnt need no lookup.
    for (std::size_t i = 0; i < answer.first.columns.size() && i < answer.first_type_oids.size(); ++i) {
      if (answer.first.columns[i].type_name != unnamed_type) continue;
      const auto found = catalog_type_names_.find(answer.first_type_oids[i]);
      if (found != catalog_type_names_.end()) answer.first.columns[i].type_name = found->second;
    }
  }
  for (auto& column : answer.first.columns) {
    if (column.type_name == unnamed_type) column.type_name = "unknown";
  }

  CollectedStatement pieces{std::move(answer.first), std::move(answer.extra_results), answer.first_count,
                            std::nullopt, statement_class, std::move(label)};
  if (description) pieces.described = std::move(description->columns);
  // Set last: the lookups above send readings of their own, which leave
  // the session as the reset left it.
  restored_with_statement_ = reset_ended && !answer.truncated;
  co_return assemble_statement_outcome(std::move(pieces));
}

namespace {

constexpr std::string_view stream_cursor = "vesk_export_rows";


}  // namespace

base::Async<Result<std::uint64_t>> PgRunConnection::stream_answer(const ScriptStatement& statement,
                                                                  RowStream& stream) {
  std::vector<ResultColumn> columns;
  std::uint64_t rows = 0;
  for (;;) {
    std::optional<PgItem> item = connection_.buffered_row();
    if (!item) {
      auto next = co_await connection_.next();
      if (!next) co_return fail(pg_statement_error(std::move(next.error()), statement));
      item = std::move(*next);
    }
    if (item->kind == PgItemKind::End) break;
    if (item->kind != PgItemKind::Row) continue;
    ++rows;
    if (stream.stopped()) continue;
    if (columns.empty()) columns = columns_of(item->result);
    co_await stream.add(cells_of(item->result, columns));
  }
  co_return rows;
}

base::Async<Result<std::uint64_t>> PgRunConnection::stream_through_cursor(const ScriptStatement& statement,
                                                                          RowStream& stream) {
  // The extended protocol takes one statement only, so nothing after the
  // read can ride along in its text.
  std::string declare = "DECLARE " + std::string(stream_cursor) + " NO SCROLL CURSOR FOR " + statement.text;
  std::vector<std::optional<std::string>> none;
  if (auto sent = co_await connection_.send_query_params(std::move(declare), std::move(none)); !sent) {
    co_return fail(pg_statement_error(std::move(sent.error()), statement));
  }
  if (auto declared = co_await stream_answer(statement, stream); !declared) co_return fail(std::move(declared.error()));
  const std::string fetch = "FETCH FORWARD " + std::to_string(stream.piece_rows()) + " FROM " + std::string(stream_cursor);
  for (;;) {
    if (stream.stopped()) break;
    std::string text = fetch;
    std::vector<std::optional<std::string>> no_values;
    if (auto sent = co_await connection_.send_query_params(std::move(text), std::move(no_values)); !sent) {
      co_return fail(pg_statement_error(std::move(sent.error()), statement));
    }
    auto fetched = co_await stream_answer(statement, stream);
    if (!fetched) co_return fail(std::move(fetched.error()));
    co_await stream.flush();
    drop_spent_rows();
    if (*fetched < stream.piece_rows()) break;
  }
  std::string close = "CLOSE " + std::string(stream_cursor);
  if (auto closed = co_await connection_.execute(std::move(close)); !closed) {
    co_return fail(map_db_error(std::move(closed.error())));
  }
  co_return stream.rows();
}

// The read goes out as one COPY (…) TO STDOUT: the server sends each row as
// a line of text, and libpq builds no result for each row as it does for
// rows read one at a time, which is most of the cost of a large reading.
// COPY writes each value with its type's own output under the session's
// settings, so the texts are those of the bare statement. Nothing when COPY
// does not take the statement: it failed before its first row, so nothing
// of it ran.
base::Async<Result<std::optional<std::uint64_t>>> PgRunConnection::stream_through_copy(
    const ScriptStatement& statement, RowStream& stream) {
  // Describing the statement parses the same text the bare statement
  // would, so its failure is the reading's answer, its place included.
  auto described = co_await connection_.describe(statement.text);
  if (!described) co_return fail(pg_statement_error(std::move(described.error()), statement));
  if (described->columns() == 0) co_return std::nullopt;
  const std::vector<ResultColumn> columns = columns_of(*described);
  // The line end keeps a closing comment of the text from taking the
  // parenthesis.
  if (auto started = co_await connection_.start_copy_out("COPY (" + statement.text + "\n) TO STDOUT"); !started) {
    // Only a statement COPY does not take (a syntax it has no place for, a
    // feature it lacks) is sent bare; a stop, a time limit or a lost
    // connection is the answer as it is.
    const DbClientError& error = started.error();
    const bool not_taken =
        error.error_class == DbErrorClass::Database && (error.code.starts_with("42") || error.code.starts_with("0A"));
    if (not_taken) co_return std::nullopt;
    co_return fail(pg_statement_error(std::move(started.error()), statement));
  }
  std::uint64_t rows = 0;
  bool piece_full = false;
  const std::function<bool(std::string_view)> take = [&](std::string_view line) {
    ++rows;
    // Once nobody takes rows, the rest is read and dropped until the
    // server has stopped the statement.
    if (stream.stopped()) return true;
    piece_full = stream.put(copied_cells(line, columns));
    return !piece_full;
  };
  for (;;) {
    auto more = co_await connection_.read_copy_rows(take);
    if (!more) co_return fail(pg_statement_error(std::move(more.error()), statement));
    if (piece_full) {
      piece_full = false;
      co_await stream.flush();
      drop_spent_rows();
    }
    if (!*more) break;
  }
  co_await stream.flush();
  co_return rows;
}

base::Async<Result<std::uint64_t>> PgRunConnection::stream_rows(const ScriptStatement& statement, RowStream& stream) {
  restored_with_statement_ = false;
  if (stream.in_transaction()) co_return co_await stream_through_cursor(statement, stream);
  auto copied = co_await stream_through_copy(statement, stream);
  if (!copied) co_return fail(std::move(copied.error()));
  if (*copied) co_return stream.rows();
  std::string text = statement.text;
  std::vector<std::optional<std::string>> none;
  if (auto sent = co_await connection_.send_query_params(std::move(text), std::move(none)); !sent) {
    co_return fail(pg_statement_error(std::move(sent.error()), statement));
  }
  if (auto read = co_await stream_answer(statement, stream); !read) co_return fail(std::move(read.error()));
  co_await stream.flush();
  co_return stream.rows();
}

}  // namespace vesk::core
