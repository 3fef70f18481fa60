#include "core/driver/mysql_connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/runtime/run_blocking.h"
#include "core/driver/answer_state.h"
#include "core/driver/fd_waiter.h"
#include "core/driver/kept_answer.h"
#include "core/driver/mysql_error_adapter.h"
#include "core/driver/mysql_login_guard.h"
#include "core/driver/mysql_tls.h"

namespace vesk::core {

namespace {

using driver_detail::FdWait;
using driver_detail::FdWaiter;
using driver_detail::marked_call;

DbClientError closed_error(std::string_view why) {
  return DbClientError::of_class(DbErrorClass::PoolClosed, std::string(why));
}

DbClientError wait_error(const std::error_code& error) {
  return DbClientError::io(IoErrorKind::Other, error.message(), "waiting for the server failed: " + error.message());
}

std::string text(const char* value, unsigned length) { return value == nullptr ? std::string() : std::string(value, length); }

MySqlColumn column_of(const MYSQL_FIELD& f) {
  return MySqlColumn{text(f.name, f.name_length), text(f.org_name, f.org_name_length), text(f.table, f.table_length),
                     text(f.org_table, f.org_table_length), text(f.db, f.db_length), static_cast<int>(f.type), f.flags,
                     f.charsetnr};
}

// Where a prepared statement's values are fetched, as text.
struct ResultBuffers {
  explicit ResultBuffers(unsigned count, std::size_t size = 0)
      : values(count, std::string(size, '\0')), binds(count), lengths(count), nulls(count) {}

  bool bind(MYSQL_STMT* statement) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = values[i].data();
      binds[i].buffer_length = values[i].size();
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    return mysql_stmt_bind_result(statement, binds.data()) == 0;
  }

  // Fetches again, into a buffer of its length, each value of the current
  // row that did not fit its buffer.
  bool complete(MYSQL_STMT* statement) {
    bool grown = false;
    for (unsigned i = 0; i < values.size(); ++i) {
      if (nulls[i] || lengths[i] <= values[i].size()) continue;
      values[i].resize(lengths[i]);
      binds[i].buffer = values[i].data();
      binds[i].buffer_length = values[i].size();
      if (mysql_stmt_fetch_column(statement, &binds[i], i, 0) != 0) return false;
      grown = true;
    }
    return !grown || bind(statement);
  }

  // The current row's cells: views into the buffers, absent for NULL.
  std::vector<std::optional<std::string_view>> cells() const {
    std::vector<std::optional<std::string_view>> out;
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (nulls[i]) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(std::string_view(values[i].data(), std::min<std::size_t>(lengths[i], values[i].size())));
      }
    }
    return out;
  }

  std::vector<std::string> values;
  std::vector<MYSQL_BIND> binds;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
};

DbClientError statement_error(MYSQL_STMT* statement) {
  return mysql_client_error(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement), mysql_stmt_error(statement));
}

// OpenSSL reads the calling thread's error queue to tell a socket that is
// not ready yet from a failed TLS read, so an error another call left on
// this thread (Connector/C leaves some behind after a refused certificate)
// turns a slow server's answer into a lost connection. Every call into
// Connector/C, which may read or write TLS, starts on an empty queue. The
// look comes first because emptying touches every slot of the queue, and
// this runs for each row read.
template <class Call>
auto on_clean_tls_queue(Call call) {
  if (ERR_peek_error() != 0) ERR_clear_error();
  return call();
}

}  // namespace

struct MySqlConnection::State {
  State(MYSQL* m, FdWaiter w) : mysql(m), waiter(std::move(w)) {}
  ~State() { close(); }

  MYSQL* mysql;
  FdWaiter waiter;
  bool connecting = true;
  bool pending = false;        // an answer is being read
  bool awaiting_header = false;  // the statement went out; its first answer is still to be read
  bool check_current = false;    // a statement result is waiting to be looked at
  bool after_result = false;   // a statement result was read to its end
  MYSQL_RES* result = nullptr;
  std::vector<MySqlColumn> columns;
  // The cells handed to a rows sink, kept for their allocation.
  std::vector<std::optional<std::string_view>> sink_cells;
  bool in_call_mark = false;
  bool abandoned = false;
  bool lost = false;
  driver_detail::FirstError answer_error;
  // The statement `execute_bound` keeps prepared, with its text; the
  // buffers its values are bound through, kept for their allocations.
  MYSQL_STMT* kept = nullptr;
  // What the session was started with, sent again after a reset.
  std::string start_text;
  std::string kept_text;
  std::optional<std::uint64_t> session_id;
  std::optional<MySqlSessionFacts> start_facts;
  bool start_settings_applied = false;
  std::vector<MYSQL_BIND> kept_binds;
  std::vector<unsigned long> kept_lengths;
  my_bool null_flag = 1;
  // The reading `query_sets_bound` keeps prepared, apart from the
  // statement above so that neither use evicts the other.
  MYSQL_STMT* kept_sets = nullptr;
  std::string kept_sets_text;

  std::optional<DbClientError> refuse() const {
    if (mysql == nullptr) return closed_error("the connection is closed");
    if (abandoned || lost) return closed_error("the connection was abandoned");
    if (in_call_mark) return closed_error("an earlier call on the connection was interrupted");
    return std::nullopt;
  }

  void close() {
    if (mysql == nullptr) return;
    waiter.forget();
    const bool healthy = !connecting && !abandoned && !lost && !in_call_mark && !pending && result == nullptr;
    if (result != nullptr) {
      // Freeing an unbuffered result would read the rest of its rows first.
      result->handle = nullptr;
      mysql_free_result(result);
      result = nullptr;
    }
    // A connection out of step gets no goodbye: the socket is shut first,
    // so the client's farewell write fails at once instead of blocking.
    if (!healthy) ::shutdown(mysql_get_socket(mysql), SHUT_RDWR);
    mysql_close(mysql);
    mysql = nullptr;
    // Closing the connection let go of the statement, so this only frees it
    // and sends nothing; the server dropped it with the session.
    if (kept != nullptr) {
      mysql_stmt_close(kept);
      kept = nullptr;
    }
    if (kept_sets != nullptr) {
      mysql_stmt_close(kept_sets);
      kept_sets = nullptr;
    }
  }

  // Waits for what a non-blocking call asked for; the events that are ready.
  base::Async<DbResult<int>> wait_for(int status) {
    const bool read = (status & MYSQL_WAIT_READ) != 0;
    const bool write = (status & MYSQL_WAIT_WRITE) != 0;
    if (!read && !write) {
      // Only a client-side time-out was asked for.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql)));
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      co_return MYSQL_WAIT_TIMEOUT;
    }
    const FdWait what = read && write ? FdWait::ReadOrWrite : (write ? FdWait::Write : FdWait::Read);
    const std::error_code error =
        connecting ? co_await waiter.wait_once(mysql_get_socket(mysql), what) : co_await waiter.wait(what);
    if (error) co_return db_fail(wait_error(error));
    co_return status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  }

  // Runs a started non-blocking call to its end: `status` is what its
  // _start gave, `resume` calls its _cont with the ready events.
  template <class Resume>
  base::Async<DbResult<void>> drive(int status, Resume resume) {
    while (status != 0) {
      auto ready = co_await wait_for(status);
      if (!ready) {
        lost = true;
        co_return db_fail(std::move(ready.error()));
      }
      status = on_clean_tls_queue([&] { return resume(*ready); });
    }
    co_return DbResult<void>();
  }

  // The client's error; a lost server means nothing more will come.
  DbClientError current_error() {
    DbClientError error = mysql_connection_error(mysql);
    if (error.error_class == DbErrorClass::Io || error.error_class == DbErrorClass::Tls) lost = true;
    return error;
  }

  // A prepared statement's life on this connection. Freed in the protocol's
  // way when the statement's calls ended normally; when a call was cut off
  // half-way the connection is out of step, so the socket is shut first and
  // the close cannot wait on it.
  struct StatementHolder {
    State& state;
    MYSQL_STMT* statement;
    bool in_step = false;
    ~StatementHolder() {
      if (statement == nullptr) return;
      if (!in_step) {
        state.lost = true;
        ::shutdown(mysql_get_socket(state.mysql), SHUT_RDWR);
      }
      mysql_stmt_close(statement);
    }
  };

  // Prepares `sql` into the holder's statement, after reading what is left
  // of an earlier answer.
  base::Async<DbResult<void>> prepare(StatementHolder& holder, std::string& sql) {
    if (pending) {
      auto drained = co_await drain();
      if (!drained && lost) co_return drained;
    }
    holder.statement = mysql_stmt_init(mysql);
    MYSQL_STMT* stmt = holder.statement;
    if (stmt == nullptr) co_return db_fail(current_error());
    int status = 0;
    auto prepared = co_await drive(
        on_clean_tls_queue([&] { return mysql_stmt_prepare_start(&status, stmt, sql.data(), sql.size()); }),
        [&status, stmt](int ready) { return mysql_stmt_prepare_cont(&status, stmt, ready); });
    if (!prepared) co_return prepared;
    holder.in_step = true;
    if (status != 0) co_return db_fail(statement_error(stmt));
    co_return DbResult<void>();
  }

  // Prepares `sql`, binds each parameter as a string (none for NULL) and
  // runs it. The holder keeps the statement for the caller to read.
  base::Async<DbResult<void>> prepare_and_execute(StatementHolder& holder, std::string& sql,
                                                  std::vector<std::optional<std::string>>& params) {
    if (auto prepared = co_await prepare(holder, sql); !prepared) co_return prepared;
    MYSQL_STMT* stmt = holder.statement;
    int status = 0;
    if (mysql_stmt_param_count(stmt) != params.size()) {
      co_return db_fail(DbClientError::of_class(
          DbErrorClass::Other, "the statement takes " + std::to_string(mysql_stmt_param_count(stmt)) +
                                   " parameters, " + std::to_string(params.size()) + " were given"));
    }
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    std::vector<my_bool> nulls(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      nulls[i] = params[i] ? 0 : 1;
      binds[i].is_null = &nulls[i];
      if (params[i]) {
        binds[i].buffer = params[i]->data();
        lengths[i] = params[i]->size();
        binds[i].buffer_length = lengths[i];
        binds[i].length = &lengths[i];
      }
    }
    if (!params.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) co_return db_fail(statement_error(stmt));

    holder.in_step = false;
    auto executed =
        co_await drive(on_clean_tls_queue([&] { return mysql_stmt_execute_start(&status, stmt); }),
                       [&status, stmt](int ready) { return mysql_stmt_execute_cont(&status, stmt, ready); });
    if (!executed) co_return executed;
    holder.in_step = true;
    if (status != 0) co_return db_fail(statement_error(stmt));
    co_return DbResult<void>();
  }

  base::Async<DbResult<MySqlRows>> prepared_query(std::string sql, std::vector<std::optional<std::string>> params,
                                                  std::optional<std::size_t> at_most) {
    StatementHolder holder{*this, nullptr};
    if (auto executed = co_await prepare_and_execute(holder, sql, params); !executed) {
      co_return db_fail(std::move(executed.error()));
    }
    MYSQL_STMT* stmt = holder.statement;
    MySqlRows out;
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (meta == nullptr) {
      out.affected_rows = mysql_stmt_affected_rows(stmt);
      co_return out;
    }
    const unsigned count = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < count; ++i) out.columns.push_back(column_of(fields[i]));
    mysql_free_result(meta);

    // Rows are read one at a time as they come, never stored in the client
    // first, so the answer's bound holds while they arrive; the buffers grow
    // to the longest value met so far, never to a declared length (a
    // LONGTEXT, LONGBLOB or JSON column declares 4 GB).
    ResultBuffers buffers(count, 256);
    if (!buffers.bind(stmt)) co_return db_fail(statement_error(stmt));
    KeptAnswer kept;
    for (;;) {
      int fetched = 0;
      holder.in_step = false;
      auto done = co_await drive(on_clean_tls_queue([&] { return mysql_stmt_fetch_start(&fetched, stmt); }),
                                 [&fetched, stmt](int ready) { return mysql_stmt_fetch_cont(&fetched, stmt, ready); });
      if (!done) co_return db_fail(std::move(done.error()));
      holder.in_step = true;
      if (fetched == MYSQL_NO_DATA) break;
      if (fetched == 1 || !buffers.complete(stmt)) co_return db_fail(statement_error(stmt));
      // A row past those asked for: the server sends more than the
      // statement allows, so the rest stays unread and the statement is
      // cut off with the connection.
      if (at_most && out.rows.size() == *at_most) {
        holder.in_step = false;
        co_return out;
      }
      auto& row = out.rows.emplace_back();
      row.reserve(count);
      std::size_t bytes = 0;
      for (const auto& cell : buffers.cells()) {
        row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
        bytes += held_bytes(row.back());
      }
      if (!kept.keep(bytes)) {
        holder.in_step = false;
        co_return db_fail(KeptAnswer::too_large());
      }
    }
    mysql_stmt_free_result(stmt);
    co_return out;
  }

  base::Async<DbResult<void>> stream_rows(std::string sql, std::vector<std::optional<std::string>> params,
                                          MySqlConnection::RowSink sink) {
    StatementHolder holder{*this, nullptr};
    if (auto executed = co_await prepare_and_execute(holder, sql, params); !executed) co_return executed;
    MYSQL_STMT* stmt = holder.statement;
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (meta == nullptr) co_return DbResult<void>();
    const unsigned count = mysql_num_fields(meta);
    mysql_free_result(meta);

    // Rows come one at a time, into buffers that grow to the longest value
    // met so far.
    ResultBuffers buffers(count, 256);
    if (!buffers.bind(stmt)) co_return db_fail(statement_error(stmt));
    for (;;) {
      int fetched = 0;
      holder.in_step = false;
      auto done = co_await drive(on_clean_tls_queue([&] { return mysql_stmt_fetch_start(&fetched, stmt); }),
                                 [&fetched, stmt](int ready) { return mysql_stmt_fetch_cont(&fetched, stmt, ready); });
      if (!done) co_return done;
      holder.in_step = true;
      if (fetched == MYSQL_NO_DATA) break;
      if (fetched == 1) co_return db_fail(statement_error(stmt));
      if (!buffers.complete(stmt)) co_return db_fail(statement_error(stmt));
      auto cells = buffers.cells();
      // The sink may wait long (a full channel) and its task may be dropped
      // there; the statement then counts as cut off, so its close shuts the
      // socket instead of reading every remaining row on a runtime worker.
      holder.in_step = false;
      if (!co_await sink(std::move(cells))) co_return DbResult<void>();  // the rest stays unread
      holder.in_step = true;
    }
    mysql_stmt_free_result(stmt);
    co_return DbResult<void>();
  }

  // The error `stmt` reports; a lost server means nothing more will come.
  DbClientError failure_of(MYSQL_STMT* stmt) {
    DbClientError error = statement_error(stmt);
    if (error.error_class == DbErrorClass::Io || error.error_class == DbErrorClass::Tls) lost = true;
    return error;
  }

  // Keeps `sql` prepared in `slot` (its text in `slot_text`), preparing it
  // only when the slot holds another text or none, after reading what is
  // left of an earlier answer. The server's refusal when it would not
  // prepare the text (the slot is then empty and nothing ran); a failure
  // when the connection gave out.
  base::Async<DbResult<std::optional<DbClientError>>> keep_prepared(MYSQL_STMT*& slot, std::string& slot_text,
                                                                    const std::string& sql) {
    if (pending) {
      auto drained = co_await drain();
      if (!drained && lost) co_return db_fail(std::move(drained.error()));
    }
    if (slot != nullptr && slot_text == sql) co_return std::optional<DbClientError>();
    if (slot != nullptr) {
      // The server answers no close, so this only writes.
      mysql_stmt_close(slot);
      slot = nullptr;
      slot_text.clear();
    }
    slot = mysql_stmt_init(mysql);
    if (slot == nullptr) co_return db_fail(current_error());
    MYSQL_STMT* stmt = slot;
    int status = 0;
    auto prepared = co_await drive(
        on_clean_tls_queue([&] { return mysql_stmt_prepare_start(&status, stmt, sql.data(), sql.size()); }),
        [&status, stmt](int ready) { return mysql_stmt_prepare_cont(&status, stmt, ready); });
    if (!prepared) co_return db_fail(std::move(prepared.error()));
    if (status != 0) {
      DbClientError error = failure_of(stmt);
      mysql_stmt_close(stmt);
      slot = nullptr;
      if (lost) co_return db_fail(std::move(error));
      co_return std::optional<DbClientError>(std::move(error));
    }
    slot_text = sql;
    co_return std::optional<DbClientError>();
  }

  base::Async<DbResult<std::optional<std::uint64_t>>> run_bound(
      const std::string& sql, std::span<const std::optional<std::string_view>> values) {
    auto refusal = co_await keep_prepared(kept, kept_text, sql);
    if (!refusal) co_return db_fail(std::move(refusal.error()));
    if (*refusal) co_return std::optional<std::uint64_t>();
    MYSQL_STMT* stmt = kept;
    if (mysql_stmt_field_count(stmt) != 0) {
      // A statement with rows is not one this call runs.
      mysql_stmt_close(stmt);
      kept = nullptr;
      kept_text.clear();
      co_return std::optional<std::uint64_t>();
    }
    if (mysql_stmt_param_count(stmt) != values.size()) co_return std::optional<std::uint64_t>();
    if (!bind_values(stmt, values, kept_binds, kept_lengths)) co_return db_fail(failure_of(stmt));
    int status = 0;
    auto executed =
        co_await drive(on_clean_tls_queue([&] { return mysql_stmt_execute_start(&status, stmt); }),
                       [&status, stmt](int ready) { return mysql_stmt_execute_cont(&status, stmt, ready); });
    if (!executed) co_return db_fail(std::move(executed.error()));
    if (status != 0) co_return db_fail(failure_of(stmt));
    co_return std::optional<std::uint64_t>(mysql_stmt_affected_rows(stmt));
  }

  // Binds each value as text in the session's character set, which the
  // server converts to each column's type as it would a quoted literal
  // (NULL when absent), through `binds` and `lengths`, which must live
  // until the statement has run.
  bool bind_values(MYSQL_STMT* stmt, std::span<const std::optional<std::string_view>> values,
                   std::vector<MYSQL_BIND>& binds, std::vector<unsigned long>& lengths) {
    binds.assign(values.size(), MYSQL_BIND{});
    lengths.assign(values.size(), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      MYSQL_BIND& bind = binds[i];
      const std::optional<std::string_view>& value = values[i];
      if (!value) {
        bind.buffer_type = MYSQL_TYPE_NULL;
        bind.is_null = &null_flag;
        continue;
      }
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = const_cast<char*>(value->data());
      lengths[i] = value->size();
      bind.buffer_length = lengths[i];
      bind.length = &lengths[i];
    }
    return values.empty() || mysql_stmt_bind_param(stmt, binds.data()) == 0;
  }

  // How a bound compound statement went: the server's refusal to prepare
  // it (nothing ran), or its sets and the failure that ended them early;
  // `at_execute` when that failure came before any answer.
  struct SetsRun {
    std::optional<DbClientError> refusal;
    MySqlBoundSets answer;
    bool at_execute = false;
  };

  base::Async<DbResult<SetsRun>> run_sets_bound(const std::string& sql,
                                                std::span<const std::optional<std::string_view>> values,
                                                std::size_t at_most) {
    SetsRun run;
    auto refusal = co_await keep_prepared(kept_sets, kept_sets_text, sql);
    if (!refusal) co_return db_fail(std::move(refusal.error()));
    if (*refusal) {
      run.refusal = std::move(*refusal);
      co_return run;
    }
    MYSQL_STMT* stmt = kept_sets;
    if (mysql_stmt_param_count(stmt) != values.size()) {
      co_return db_fail(DbClientError::of_class(
          DbErrorClass::Other, "the statement takes " + std::to_string(mysql_stmt_param_count(stmt)) +
                                   " parameters, " + std::to_string(values.size()) + " were given"));
    }
    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> lengths;
    if (!bind_values(stmt, values, binds, lengths)) co_return db_fail(failure_of(stmt));
    int status = 0;
    auto executed =
        co_await drive(on_clean_tls_queue([&] { return mysql_stmt_execute_start(&status, stmt); }),
                       [&status, stmt](int ready) { return mysql_stmt_execute_cont(&status, stmt, ready); });
    if (!executed || status != 0) {
      run.answer.failure = executed ? failure_of(stmt) : std::move(executed.error());
      run.at_execute = true;
      co_return run;
    }

    std::vector<MySqlRows>& sets = run.answer.sets;
    std::optional<DbClientError>& failure = run.answer.failure;
    // A set cut off with the connection: what the server still sends is
    // never read.
    const auto cut = [&] {
      abandoned = true;
      failure = closed_error("the answer was cut off");
    };
    KeptAnswer kept_answer;
    for (;;) {
      if (const unsigned count = mysql_stmt_field_count(stmt); count > 0) {
        MySqlRows set;
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
        if (meta == nullptr) {
          cut();
          co_return run;
        }
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        for (unsigned i = 0; i < count; ++i) set.columns.push_back(column_of(fields[i]));
        mysql_free_result(meta);
        // One row at a time, as `prepared_query` reads them.
        ResultBuffers buffers(count, 256);
        if (!buffers.bind(stmt)) {
          cut();
          co_return run;
        }
        for (;;) {
          int fetched = 0;
          auto done = co_await drive(on_clean_tls_queue([&] { return mysql_stmt_fetch_start(&fetched, stmt); }),
                                     [&fetched, stmt](int ready) { return mysql_stmt_fetch_cont(&fetched, stmt, ready); });
          if (!done) {
            failure = std::move(done.error());
            co_return run;
          }
          if (fetched == MYSQL_NO_DATA) break;
          // A set that failed half-way or sent a row past those asked for
          // (a server's lie) is cut off.
          if (fetched == 1 || !buffers.complete(stmt) || set.rows.size() == at_most) {
            cut();
            co_return run;
          }
          auto& row = set.rows.emplace_back();
          row.reserve(count);
          std::size_t bytes = 0;
          for (const auto& cell : buffers.cells()) {
            row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
            bytes += held_bytes(row.back());
          }
          if (!kept_answer.keep(bytes)) {
            cut();
            co_return run;
          }
        }
        mysql_stmt_free_result(stmt);
        sets.push_back(std::move(set));
      }
      int more = 0;
      auto moved = co_await drive(on_clean_tls_queue([&] { return mysql_stmt_next_result_start(&more, stmt); }),
                                  [&more, stmt](int ready) { return mysql_stmt_next_result_cont(&more, stmt, ready); });
      if (!moved) {
        failure = std::move(moved.error());
        co_return run;
      }
      // Past the last set, or a statement failed: what came before stands.
      if (more > 0) failure = failure_of(stmt);
      if (more != 0) co_return run;
    }
  }

  base::Async<DbResult<std::vector<MySqlColumn>>> describe(std::string sql) {
    StatementHolder holder{*this, nullptr};
    if (auto prepared = co_await prepare(holder, sql); !prepared) co_return db_fail(std::move(prepared.error()));
    MYSQL_STMT* stmt = holder.statement;
    std::vector<MySqlColumn> described;
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt); meta != nullptr) {
      const unsigned count = mysql_num_fields(meta);
      const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
      for (unsigned i = 0; i < count; ++i) described.push_back(column_of(fields[i]));
      mysql_free_result(meta);
    }
    co_return described;
  }

  void load_columns() {
    columns.clear();
    const unsigned count = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    columns.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      columns.push_back(column_of(fields[i]));
    }
  }

  // The cells of the row the client just fetched, as views into its buffer.
  void view_row(MYSQL_RES* res, MYSQL_ROW row, std::vector<std::optional<std::string_view>>& cells) {
    const unsigned count = mysql_num_fields(res);
    const unsigned long* lengths = mysql_fetch_lengths(res);
    cells.clear();
    cells.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      if (row[i] == nullptr) {
        cells.emplace_back(std::nullopt);
      } else {
        cells.emplace_back(std::string_view(row[i], lengths[i]));
      }
    }
  }

  // With `sink`, the rows of a result set go to it instead of coming back
  // one item each: a row the client already holds is fetched without a
  // wait, and the call returns (as `Rows`) once the sink wants a pause.
  base::Async<DbResult<MySqlItem>> next_item(const MySqlConnection::RowsSink* sink = nullptr) {
    for (;;) {
      if (!pending) {
        if (auto error = answer_error.take()) co_return db_fail(std::move(*error));
        co_return MySqlItem{};
      }
      if (awaiting_header) {
        // The server answers once the statement has run (or failed): this
        // is where a long statement is waited for.
        awaiting_header = false;
        my_bool failed = 0;
        MYSQL* m = mysql;
        auto read = co_await drive(on_clean_tls_queue([&] { return mysql_read_query_result_start(&failed, m); }),
                                   [&failed, m](int ready) { return mysql_read_query_result_cont(&failed, m, ready); });
        if (!read) {
          answer_error.keep(std::move(read.error()));
          pending = false;
          continue;
        }
        if (failed != 0) {
          answer_error.keep(current_error());
          pending = false;
          continue;
        }
        check_current = true;
      }
      if (result != nullptr) {
        MYSQL_ROW row = nullptr;
        MYSQL_RES* res = result;
        bool failed_fetch = false;
        bool paused = false;
        for (;;) {
          // Only a fetch that needs the socket goes through the wait.
          const int status = on_clean_tls_queue([&] { return mysql_fetch_row_start(&row, res); });
          if (status != 0) {
            auto fetched = co_await drive(status, [&row, res](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
            if (!fetched) {
              answer_error.keep(std::move(fetched.error()));
              failed_fetch = true;
              break;
            }
          }
          if (row == nullptr || sink == nullptr) break;
          view_row(res, row, sink_cells);
          if (!(*sink)(sink_cells)) {
            paused = true;
            break;
          }
        }
        if (failed_fetch) {
          pending = false;
          continue;
        }
        if (paused) co_return MySqlItem{MySqlItemKind::Rows};
        if (row != nullptr) {
          MySqlItem item{MySqlItemKind::Row};
          view_row(res, row, item.cells);
          co_return item;
        }
        const bool failed = mysql_errno(mysql) != 0;
        if (failed) answer_error.keep(current_error());
        // Every row was read, so freeing the result reads nothing more.
        mysql_free_result(res);
        result = nullptr;
        if (failed) {
          pending = false;
          continue;
        }
        after_result = true;
        MySqlItem end{MySqlItemKind::CommandEnd};
        end.has_rows = true;
        co_return end;
      }
      if (after_result) {
        after_result = false;
        if (!mysql_more_results(mysql)) {
          pending = false;
          continue;
        }
        int status = 0;
        MYSQL* m = mysql;
        auto moved = co_await drive(on_clean_tls_queue([&] { return mysql_next_result_start(&status, m); }),
                                    [&status, m](int ready) { return mysql_next_result_cont(&status, m, ready); });
        if (!moved) {
          answer_error.keep(std::move(moved.error()));
          pending = false;
          continue;
        }
        if (status > 0) answer_error.keep(current_error());
        if (status != 0) {
          pending = false;
          continue;
        }
        check_current = true;
      }
      if (check_current) {
        check_current = false;
        if (mysql_field_count(mysql) > 0) {
          result = mysql_use_result(mysql);
          if (result == nullptr) {
            answer_error.keep(current_error());
            pending = false;
            continue;
          }
          load_columns();
          continue;
        }
        after_result = true;
        MySqlItem end{MySqlItemKind::CommandEnd};
        end.affected_rows = mysql_affected_rows(mysql);
        co_return end;
      }
      pending = false;
    }
  }

  base::Async<DbResult<void>> drain() {
    while (pending) {
      if (result != nullptr) {
        // The rest of the rows, read and dropped inside the client.
        MYSQL_RES* res = result;
        auto freed = co_await drive(on_clean_tls_queue([&] { return mysql_free_result_start(res); }),
                                    [res](int ready) { return mysql_free_result_cont(res, ready); });
        if (!freed) {
          // The result still belongs to the client; leave it for close.
          pending = false;
          co_return freed;
        }
        result = nullptr;
        after_result = true;
        continue;
      }
      auto item = co_await next_item();
      if (!item) co_return db_fail(std::move(item.error()));
    }
    answer_error.reset();
    co_return DbResult<void>();
  }

  base::Async<DbResult<void>> send(std::string sql) {
    if (pending) {
      auto drained = co_await drain();
      if (!drained && lost) co_return drained;
    }
    answer_error.reset();
    int status = 0;
    MYSQL* m = mysql;
    // Sent apart from reading the answer, so that the caller learns the
    // statement is on its way while the server still runs it.
    auto sent =
        co_await drive(on_clean_tls_queue([&] { return mysql_send_query_start(&status, m, sql.data(), sql.size()); }),
                       [&status, m](int ready) { return mysql_send_query_cont(&status, m, ready); });
    if (!sent) co_return sent;
    if (status != 0) co_return db_fail(current_error());
    pending = true;
    awaiting_header = true;
    co_return DbResult<void>();
  }

};

namespace {

// The session's start: NO_ENGINE_SUBSTITUTION added to the server's SQL
// mode, and the time zone when one is set.
std::string start_statement(MYSQL* m, const MySqlConnectOptions& options) {
  std::string sql = "SET sql_mode=(SELECT CONCAT(@@sql_mode, ',NO_ENGINE_SUBSTITUTION'))";
  if (options.time_zone) {
    std::string escaped(options.time_zone->size() * 2 + 1, '\0');
    escaped.resize(mysql_real_escape_string(m, escaped.data(), options.time_zone->data(), options.time_zone->size()));
    sql += ",time_zone='" + escaped + "'";
  }
  return sql;
}

// Connector/C's non-blocking connect reports a failed TCP connect with
// whatever errno was left over ("(115)", "(11)"), losing the real reason. A
// plain connect to the same place finds it again, so the owner is told
// "refused" or "no route" rather than nothing useful.
base::Async<DbClientError> with_real_connect_reason(DbClientError failure, unsigned number,
                                                   const MySqlConnectOptions& options) {
  const std::size_t open = failure.display.rfind(" (");
  if ((number != CR_CONNECTION_ERROR && number != CR_CONN_HOST_ERROR) || options.socket || open == std::string::npos) {
    co_return failure;
  }
  namespace asio = boost::asio;
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(options.host, std::to_string(options.port), token);
  if (resolve_error) co_return failure;
  asio::ip::tcp::socket socket(executor);
  auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, token);
  if (!connect_error) co_return failure;
  const std::string text = failure.display.substr(0, open) + " (" + std::to_string(connect_error.value()) + ": " +
                           connect_error.message() + ")";
  co_return mysql_client_error(number, "HY000", text);
}

}  // namespace

namespace {

// The session's start; on MariaDB with the session's facts (CONNECTION_ID(),
// what a cancel's KILL names; VERSION(); the SQL mode the start left) and
// the start settings in the same round trip, one compound statement, the
// facts kept on the connection. The settings go in a block whose handler
// drops each one's failure; a variable the server does not know fails the
// whole text as it is parsed, so nothing of it ran, and the start goes
// again without them. A server that cannot parse the statement ran none of
// it and gets the start alone, its facts left to be asked.
base::Async<DbResult<void>> start_session(MySqlConnection& connection, std::string start_text,
                                          const std::vector<std::string>& settings, bool& settings_applied,
                                          std::optional<MySqlSessionFacts>& facts) {
  constexpr std::uint16_t parse_error = 1064;
  constexpr std::uint16_t unknown_variable = 1193;
  bool with_settings = !settings.empty();
  while (connection.server_version().find("MariaDB") != std::string::npos) {
    std::string compound =
        "BEGIN NOT ATOMIC\n" + start_text + ";\nSELECT CONNECTION_ID(), VERSION(), @@sql_mode;\n";
    if (with_settings) {
      compound += "BEGIN\nDECLARE CONTINUE HANDLER FOR SQLEXCEPTION BEGIN END;\n";
      for (const std::string& setting : settings) compound += setting + ";\n";
      compound += "END;\n";
    }
    compound += "END";
    if (auto sent = co_await connection.send_query(std::move(compound)); !sent) co_return sent;
    std::optional<MySqlSessionFacts> read;
    bool again = false;
    for (;;) {
      auto item = co_await connection.next();
      if (!item) {
        if (item.error().error_class != DbErrorClass::Database ||
            (item.error().mysql_number != parse_error &&
             (!with_settings || item.error().mysql_number != unknown_variable))) {
          co_return db_fail(std::move(item.error()));
        }
        again = with_settings && item.error().mysql_number == unknown_variable;
        break;
      }
      if (item->kind == MySqlItemKind::End) {
        if (read) {
          connection.keep_session_id(read->id);
          facts = std::move(read);
        }
        settings_applied = with_settings;
        co_return DbResult<void>();
      }
      if (item->kind != MySqlItemKind::Row || item->cells.size() != 3 || !item->cells[0] || !item->cells[1] ||
          !item->cells[2]) {
        continue;
      }
      std::uint64_t id = 0;
      const std::string_view text = *item->cells[0];
      const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (status != std::errc() || end != text.data() + text.size()) continue;
      read = MySqlSessionFacts{id, std::string(*item->cells[1]), std::string(*item->cells[2])};
    }
    if (!again) break;
    with_settings = false;
  }
  auto started = co_await connection.execute(std::move(start_text));
  if (!started) co_return db_fail(std::move(started.error()));
  co_return DbResult<void>();
}

}  // namespace

MySqlConnection::MySqlConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
MySqlConnection::MySqlConnection(MySqlConnection&&) noexcept = default;
MySqlConnection& MySqlConnection::operator=(MySqlConnection&&) noexcept = default;
MySqlConnection::~MySqlConnection() = default;

namespace {

// The connect's first step and what it works on. Shared with the blocking
// call that makes the step, so a caller that stops waiting (a deadline
// passed) leaves it all alive until the step returns.
struct ConnectStart {
  std::unique_ptr<MySqlConnection::State> state;
  MySqlConnectOptions options;
  std::unique_ptr<MySqlLoginGuard> guard;
  MYSQL* connected = nullptr;
  int status = 0;
};

}  // namespace

base::Async<DbResult<MySqlConnection>> MySqlConnection::connect(MySqlConnectOptions options) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) co_return db_fail(mysql_connection_error(nullptr));
  const auto executor = co_await boost::asio::this_coro::executor;
  auto start = std::make_shared<ConnectStart>(
      ConnectStart{std::make_unique<State>(m, FdWaiter(executor)), std::move(options)});
  auto& state = start->state;
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A server may ask the client to upload any file it names; never.
  unsigned int no_local_files = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  apply_mysql_tls(m, start->options);
  start->guard = std::make_unique<MySqlLoginGuard>(m, start->options);
  MySqlLoginGuard& guard = *start->guard;

  // Found rows, so that re-writing an unchanged value is no conflict; several
  // results for procedures; never several statements in one text.
  const unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS;
  // The first step looks the host name up, which blocks (a slow resolver
  // would stall every task of the worker and outlast any deadline); the
  // steps after it only wait on the socket. The name given stays the one
  // the server's certificate is checked against.
  auto first_step = [start, flags] {
    const auto text_or_null = [](const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; };
    const MySqlConnectOptions& o = start->options;
    const MySqlLoginGuard::Watch watch(*start->guard);
    ERR_clear_error();
    start->status = mysql_real_connect_start(&start->connected, start->state->mysql, o.socket ? nullptr : o.host.c_str(),
                                             o.user.c_str(), text_or_null(o.password), text_or_null(o.database),
                                             o.socket ? 0 : o.port, text_or_null(o.socket), flags);
  };
  co_await base::run_blocking(std::move(first_step));
  MYSQL*& connected = start->connected;
  auto done = co_await state->drive(start->status, [&connected, &guard, m](int ready) {
    const MySqlLoginGuard::Watch watch(guard);
    return mysql_real_connect_cont(&connected, m, ready);
  });
  if (!done) {
    if (auto refused = guard.refusal(0)) co_return db_fail(std::move(*refused));
    co_return db_fail(std::move(done.error()));
  }
  const MySqlConnectOptions& given = start->options;
  if (connected == nullptr) {
    const unsigned number = mysql_errno(m);
    if (auto refused = guard.refusal(number)) co_return db_fail(std::move(*refused));
    DbClientError failure = mysql_connection_error(m);
    co_return db_fail(co_await with_real_connect_reason(std::move(failure), number, given));
  }
  // The last word, before anything else is sent: a session that should be
  // encrypted and is not goes no further.
  if (auto refused = mysql_tls_refusal(m, given)) co_return db_fail(std::move(*refused));
  state->connecting = false;
  state->waiter.watch(mysql_get_socket(m));

  state->start_text = start_statement(m, given);
  std::string start_text = state->start_text;
  MySqlConnection connection(std::move(state));
  bool settings_applied = false;
  std::optional<MySqlSessionFacts> facts;
  auto started =
      co_await start_session(connection, std::move(start_text), given.start_settings, settings_applied, facts);
  if (!started) co_return db_fail(std::move(started.error()));
  connection.state_->start_settings_applied = settings_applied;
  connection.state_->start_facts = std::move(facts);
  co_return connection;
}

base::Async<DbResult<void>> MySqlConnection::send_query(std::string sql) {
  co_return co_await marked_call(*state_, state_->send(std::move(sql)));
}

base::Async<DbResult<MySqlItem>> MySqlConnection::next() { co_return co_await marked_call(*state_, state_->next_item()); }

base::Async<DbResult<MySqlItem>> MySqlConnection::next_rows(const RowsSink& sink) {
  co_return co_await marked_call(*state_, state_->next_item(&sink));
}

base::Async<DbResult<void>> MySqlConnection::discard_rest() { co_return co_await marked_call(*state_, state_->drain()); }

const std::vector<MySqlColumn>& MySqlConnection::columns() const { return state_->columns; }

base::Async<DbResult<std::uint64_t>> MySqlConnection::execute(std::string sql) {
  if (auto sent = co_await send_query(std::move(sql)); !sent) co_return db_fail(std::move(sent.error()));
  std::uint64_t affected = 0;
  for (;;) {
    auto item = co_await next();
    if (!item) co_return db_fail(std::move(item.error()));
    if (item->kind == MySqlItemKind::End) co_return affected;
    if (item->kind == MySqlItemKind::CommandEnd && !item->has_rows) affected += item->affected_rows;
  }
}

base::Async<DbResult<std::optional<std::uint64_t>>> MySqlConnection::execute_bound(
    const std::string& sql, std::span<const std::optional<std::string_view>> values) {
  State& s = *state_;
  co_return co_await marked_call(s, s.run_bound(sql, values));
}

base::Async<DbResult<std::vector<MySqlRows>>> MySqlConnection::query_sets_bound(
    const std::string& sql, std::span<const std::optional<std::string_view>> values, std::size_t at_most) {
  State& s = *state_;
  auto run = co_await marked_call(s, s.run_sets_bound(sql, values, at_most));
  if (!run) co_return db_fail(std::move(run.error()));
  if (run->refusal) co_return db_fail(std::move(*run->refusal));
  if (run->at_execute) co_return db_fail(std::move(*run->answer.failure));
  co_return std::move(run->answer.sets);
}

base::Async<DbResult<std::optional<MySqlBoundSets>>> MySqlConnection::run_sets_bound(
    const std::string& sql, std::span<const std::optional<std::string_view>> values, std::size_t at_most) {
  State& s = *state_;
  auto run = co_await marked_call(s, s.run_sets_bound(sql, values, at_most));
  if (!run) co_return db_fail(std::move(run.error()));
  if (run->refusal) co_return std::optional<MySqlBoundSets>();
  co_return std::optional<MySqlBoundSets>(std::move(run->answer));
}

base::Async<DbResult<MySqlRows>> MySqlConnection::query_params(std::string sql,
                                                               std::vector<std::optional<std::string>> params,
                                                               std::optional<std::size_t> at_most) {
  State& s = *state_;
  co_return co_await marked_call(s, s.prepared_query(std::move(sql), std::move(params), at_most));
}

base::Async<DbResult<void>> MySqlConnection::stream_params(std::string sql,
                                                            std::vector<std::optional<std::string>> params,
                                                            RowSink row) {
  State& s = *state_;
  co_return co_await marked_call(s, s.stream_rows(std::move(sql), std::move(params), std::move(row)));
}

base::Async<DbResult<std::vector<MySqlColumn>>> MySqlConnection::describe(std::string sql) {
  State& s = *state_;
  co_return co_await marked_call(s, s.describe(std::move(sql)));
}

base::Async<DbResult<void>> MySqlConnection::ping() {
  State& s = *state_;
  co_return co_await marked_call(s, [](State& s) -> base::Async<DbResult<void>> {
    if (s.pending) {
      if (auto drained = co_await s.drain(); !drained && s.lost) co_return drained;
    }
    int status = 0;
    MYSQL* m = s.mysql;
    auto done = co_await s.drive(on_clean_tls_queue([&] { return mysql_ping_start(&status, m); }),
                                 [&status, m](int ready) { return mysql_ping_cont(&status, m, ready); });
    if (!done) co_return done;
    if (status != 0) co_return db_fail(s.current_error());
    co_return DbResult<void>();
  }(s));
}

base::Async<DbResult<void>> MySqlConnection::reset_session() {
  State& s = *state_;
  auto reset = co_await marked_call(s, [](State& s) -> base::Async<DbResult<void>> {
    if (s.pending) {
      if (auto drained = co_await s.drain(); !drained && s.lost) co_return drained;
    }
    // The reset drops the server's prepared statements, the kept ones too.
    if (s.kept != nullptr) {
      mysql_stmt_close(s.kept);
      s.kept = nullptr;
      s.kept_text.clear();
    }
    if (s.kept_sets != nullptr) {
      mysql_stmt_close(s.kept_sets);
      s.kept_sets = nullptr;
      s.kept_sets_text.clear();
    }
    int status = 0;
    MYSQL* m = s.mysql;
    auto done =
        co_await s.drive(on_clean_tls_queue([&] { return mysql_reset_connection_start(&status, m); }),
                         [&status, m](int ready) { return mysql_reset_connection_cont(&status, m, ready); });
    if (!done) co_return done;
    if (status != 0) co_return db_fail(s.current_error());
    co_return DbResult<void>();
  }(s));
  if (!reset) co_return reset;
  // The reset also undid the character set and what the session was
  // started with (a SET, see `start_statement`): both go back in one
  // statement, one round trip.
  std::string again = "SET NAMES utf8mb4, " + state_->start_text.substr(std::string_view("SET ").size());
  if (auto started = co_await execute(std::move(again)); !started) co_return db_fail(std::move(started.error()));
  co_return DbResult<void>();
}

void MySqlConnection::close() {
  if (state_ != nullptr) state_->close();
}

void MySqlConnection::abandon() {
  if (state_ != nullptr) state_->abandoned = true;
}

bool MySqlConnection::reusable() const { return state_ != nullptr && !state_->refuse() && !state_->pending; }

bool MySqlConnection::quiet() const {
  return reusable() && driver_detail::socket_quiet(mysql_get_socket(state_->mysql));
}

bool MySqlConnection::closed_while_idle() const {
  if (state_ == nullptr || state_->mysql == nullptr) return true;
  return !state_->pending && driver_detail::socket_closed_by_peer(mysql_get_socket(state_->mysql));
}

bool MySqlConnection::answer_pending() const { return state_ != nullptr && state_->pending; }

std::uint64_t MySqlConnection::connection_id() const {
  return state_ != nullptr && state_->mysql != nullptr ? mysql_thread_id(state_->mysql) : 0;
}

std::optional<std::uint64_t> MySqlConnection::kept_session_id() const {
  return state_ != nullptr ? state_->session_id : std::nullopt;
}

void MySqlConnection::keep_session_id(std::uint64_t id) {
  if (state_ != nullptr) state_->session_id = id;
}

std::optional<MySqlSessionFacts> MySqlConnection::take_start_facts() {
  if (state_ == nullptr) return std::nullopt;
  return std::exchange(state_->start_facts, std::nullopt);
}

bool MySqlConnection::start_settings_applied() const { return state_ != nullptr && state_->start_settings_applied; }

std::string MySqlConnection::server_version() const {
  if (state_ == nullptr || state_->mysql == nullptr) return {};
  const char* version = mysql_get_server_info(state_->mysql);
  return version == nullptr ? std::string() : std::string(version);
}

st_mysql* MySqlConnection::native() const { return state_ != nullptr ? state_->mysql : nullptr; }

}  // namespace vesk::core
