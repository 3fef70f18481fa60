#include "core/driver/pg_connection.h"

#include <libpq-fe.h>
#include <openssl/ssl.h>

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"

#include "core/driver/answer_state.h"
#include "core/driver/fd_waiter.h"
#include "core/driver/pg_error_adapter.h"

namespace vesk::core {

namespace {

using driver_detail::FdWait;
using driver_detail::FdWaiter;
using driver_detail::marked_call;

void swallow_notice(void*, const char*) {
  // Notices and warnings would otherwise go to standard error.
}

DbClientError closed_error(std::string_view why) {
  return DbClientError::of_class(DbErrorClass::PoolClosed, std::string(why));
}

DbClientError wait_error(const std::error_code& error) {
  return DbClientError::io(IoErrorKind::Other, error.message(), "waiting for the server failed: " + error.message());
}

DbClientError wait_limit_error() {
  return DbClientError::io(IoErrorKind::TimedOut, "timeout expired",
                           "the server did not answer within the read time limit");
}

// The parameters as libpq takes them; they point into `params`.
DbResult<std::vector<const char*>> param_values(const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) {
    // Sent as a C string, the value would arrive cut at the NUL.
    if (param && param->find('\0') != std::string::npos) {
      return db_fail(DbClientError::of_class(DbErrorClass::Other, "PostgreSQL text cannot hold a NUL character"));
    }
    values.push_back(param ? param->c_str() : nullptr);
  }
  return values;
}

// Every statement's parameters as libpq takes them, checked before any is
// sent; they point into `statements`.
DbResult<std::vector<std::vector<const char*>>> pipelined_values(const std::vector<PgPipelinedStatement>& statements) {
  std::vector<std::vector<const char*>> values;
  values.reserve(statements.size());
  for (const PgPipelinedStatement& statement : statements) {
    auto these = param_values(statement.params);
    if (!these) return db_fail(std::move(these.error()));
    values.push_back(std::move(*these));
  }
  return values;
}

// Queues the statements in pipeline mode, with a flush request between
// them when `flush_between`; false when libpq could not.
bool queue_pipelined(PGconn* conn, const std::vector<PgPipelinedStatement>& statements,
                     const std::vector<std::vector<const char*>>& values, bool flush_between) {
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (PQsendQueryParams(conn, statements[i].sql.c_str(), static_cast<int>(values[i].size()), nullptr,
                          values[i].data(), nullptr, nullptr, 0) == 0 ||
        (flush_between && i + 1 < statements.size() && PQsendFlushRequest(conn) == 0)) {
      return false;
    }
  }
  return true;
}

struct ConnFinish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnFinish>;

}  // namespace

struct PgConnection::State {
  State(ConnPtr c, FdWaiter w) : conn(std::move(c)), waiter(std::move(w)) {}

  ConnPtr conn;
  FdWaiter waiter;
  bool pending = false;      // an answer is being read
  bool in_call_mark = false;  // a call is under way (stays set when its task was dropped)
  bool abandoned = false;
  bool pipeline = false;  // in libpq's pipeline mode
  bool pipeline_synced = false;  // the pipeline's sync has been sent (`pipeline_sync`)
  int pipeline_unanswered = 0;   // statements of the pipeline whose answer was not read
  // Answers still to end of a pipeline sent whole with its sync
  // (`send_query_params_after`); the sync follows the last of them.
  int synced_answers = 0;
  driver_detail::FirstError answer_error;  // the first error of the answer being read
  // A result `buffered_row` took that was not a row, for `next_result` to
  // give first (null when the answer had ended).
  PGresult* stashed = nullptr;
  bool has_stashed = false;
  std::optional<std::chrono::steady_clock::duration> wait_limit;
  bool wait_limit_passed = false;

  ~State() {
    if (stashed != nullptr) PQclear(stashed);
  }

  bool broken() const { return conn == nullptr || abandoned || in_call_mark || PQstatus(conn.get()) != CONNECTION_OK; }

  std::optional<DbClientError> refuse() const {
    if (conn == nullptr) return closed_error("the connection is closed");
    if (abandoned) return closed_error("the connection was abandoned");
    if (in_call_mark) return closed_error("an earlier call on the connection was interrupted");
    return std::nullopt;
  }

  base::Async<DbResult<void>> wait_readable() {
    // TLS may hold decrypted bytes that the socket no longer signals.
    auto* ssl = static_cast<SSL*>(PQsslStruct(conn.get(), "OpenSSL"));
    if (ssl != nullptr && SSL_pending(ssl) > 0) co_return DbResult<void>();
    co_return co_await wait(FdWait::Read);
  }

  // A wait that did not end with the socket ready (the task was cancelled,
  // or the descriptor failed) leaves libpq part-way through its exchange.
  base::Async<DbResult<void>> wait(FdWait what) {
    std::error_code error;
    if (wait_limit) {
      auto waited = co_await base::with_timeout(*wait_limit, waiter.wait(what));
      if (!waited) {
        abandoned = true;
        pending = false;
        wait_limit_passed = true;
        co_return db_fail(wait_limit_error());
      }
      error = *waited;
    } else {
      error = co_await waiter.wait(what);
    }
    if (!error) co_return DbResult<void>();
    abandoned = true;
    pending = false;
    co_return db_fail(wait_error(error));
  }

  // Pushes the whole request out, reading meanwhile so that a server that
  // answers early never blocks on us.
  base::Async<DbResult<void>> flush() {
    for (;;) {
      const int state = PQflush(conn.get());
      if (state == 0) co_return DbResult<void>();
      if (state < 0) co_return db_fail(pg_connection_error(conn.get()));
      if (auto ready = co_await wait(FdWait::ReadOrWrite); !ready) co_return ready;
      if (PQconsumeInput(conn.get()) == 0) co_return db_fail(pg_connection_error(conn.get()));
    }
  }

  // The next libpq result, waiting for the socket as long as libpq is busy.
  base::Async<DbResult<PGresult*>> next_result() {
    if (has_stashed) {
      has_stashed = false;
      co_return std::exchange(stashed, nullptr);
    }
    while (PQisBusy(conn.get()) != 0) {
      auto ready = co_await wait_readable();
      if (!ready) co_return db_fail(std::move(ready.error()));
      if (PQconsumeInput(conn.get()) == 0) co_return db_fail(pg_connection_error(conn.get()));
    }
    co_return PQgetResult(conn.get());
  }

  // COPY TO STDOUT: the data is read and dropped so that the connection
  // stays in step with the server.
  base::Async<DbResult<void>> skip_copy_out() {
    for (;;) {
      char* buffer = nullptr;
      const int length = PQgetCopyData(conn.get(), &buffer, 1);
      if (buffer != nullptr) PQfreemem(buffer);
      if (length > 0) continue;
      if (length == -1) co_return DbResult<void>();
      if (length == -2) co_return db_fail(pg_connection_error(conn.get()));
      auto ready = co_await wait_readable();
      if (!ready) co_return db_fail(std::move(ready.error()));
      if (PQconsumeInput(conn.get()) == 0) co_return db_fail(pg_connection_error(conn.get()));
    }
  }

  base::Async<DbResult<PgItem>> next_item() {
    for (;;) {
      if (!pending) {
        if (auto error = answer_error.take()) co_return db_fail(std::move(*error));
        co_return PgItem{};
      }
      auto next = co_await next_result();
      if (!next) {
        // The connection itself failed: nothing more will come.
        pending = false;
        abandoned = true;
        synced_answers = 0;
        answer_error.keep(std::move(next.error()));
        continue;
      }
      PgResult result(*next);
      if (!result) {
        if (synced_answers > 0) {
          if (--synced_answers > 0) {
            // The next statement's answer follows, its rows one at a time:
            // whole, libpq would hold a result of any size before giving it.
            PQsetSingleRowMode(conn.get());
            continue;
          }
          if (auto left = co_await leave_synced_pipeline(); !left) answer_error.keep(std::move(left.error()));
        }
        pending = false;
        continue;
      }
      switch (PQresultStatus(result.native())) {
        case PGRES_SINGLE_TUPLE:
          if (answer_error.has()) continue;
          co_return PgItem{PgItemKind::Row, std::move(result)};
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
          if (answer_error.has()) continue;
          co_return PgItem{PgItemKind::CommandEnd, std::move(result)};
        case PGRES_COPY_IN:
          // The server waits for data this app never sends: ending the copy
          // with a failure makes it give the command up.
          answer_error.keep(DbClientError::of_class(
              DbErrorClass::Other, "unexpected CopyInResponse: COPY from the client is not supported"));
          if (PQputCopyEnd(conn.get(), "COPY from the client is not supported") < 0) {
            answer_error.keep(pg_connection_error(conn.get()));
            abandoned = true;
            pending = false;
            continue;
          }
          if (auto flushed = co_await flush(); !flushed) {
            answer_error.keep(std::move(flushed.error()));
            abandoned = true;
            pending = false;
          }
          continue;
        case PGRES_COPY_OUT:
          answer_error.keep(DbClientError::of_class(
              DbErrorClass::Other, "unexpected CopyOutResponse: COPY to the client is not supported"));
          if (auto skipped = co_await skip_copy_out(); !skipped) {
            answer_error.keep(std::move(skipped.error()));
            abandoned = true;
            pending = false;
          }
          continue;
        case PGRES_COPY_BOTH:
          answer_error.keep(DbClientError::of_class(DbErrorClass::Other, "unexpected CopyBothResponse"));
          abandoned = true;
          pending = false;
          continue;
        case PGRES_NONFATAL_ERROR:
          continue;
        default:
          answer_error.keep(pg_result_error(result.native(), conn.get()));
          if (PQstatus(conn.get()) != CONNECTION_OK) {
            abandoned = true;
            pending = false;
          }
          continue;
      }
    }
  }

  // The rows of a copy the app started itself (`start_copy_out`).
  base::Async<DbResult<bool>> copy_rows(const std::function<bool(std::string_view)>& take) {
    for (;;) {
      char* buffer = nullptr;
      const int length = PQgetCopyData(conn.get(), &buffer, 1);
      if (length > 0) {
        const bool more = take(std::string_view(buffer, static_cast<std::size_t>(length)));
        PQfreemem(buffer);
        if (!more) co_return true;
        continue;
      }
      if (length == 0) {
        auto ready = co_await wait_readable();
        if (!ready) co_return db_fail(std::move(ready.error()));
        if (PQconsumeInput(conn.get()) == 0) {
          abandoned = true;
          pending = false;
          co_return db_fail(pg_connection_error(conn.get()));
        }
        continue;
      }
      if (length == -2) {
        abandoned = true;
        pending = false;
        co_return db_fail(pg_connection_error(conn.get()));
      }
      // The copy is over; the command's own result (or its error) follows.
      if (auto drained = co_await drain(); !drained) co_return db_fail(std::move(drained.error()));
      co_return false;
    }
  }

  base::Async<DbResult<void>> drain() {
    while (pending) {
      auto item = co_await next_item();
      if (!item) co_return db_fail(std::move(item.error()));
    }
    answer_error.reset();
    co_return DbResult<void>();
  }

  // After the last answer of a pipeline sent with its sync: the sync's own
  // result, then the connection's ordinary mode. Nothing else may come.
  base::Async<DbResult<void>> leave_synced_pipeline() {
    auto sync = co_await next_pipeline_result();
    if (!sync) co_return db_fail(std::move(sync.error()));
    if (!*sync || PQresultStatus(sync->native()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn.get()) == 0) {
      co_return db_fail(
          broke(DbClientError::of_class(DbErrorClass::Other, "the server's answers did not end where expected")));
    }
    co_return DbResult<void>();
  }

  // The connection failed under a pipeline: nothing more will come.
  DbClientError broke(DbClientError error) {
    abandoned = true;
    pending = false;
    return error;
  }

  // The next result of a pipeline; none between the answers of two
  // statements.
  base::Async<DbResult<PgResult>> next_pipeline_result() {
    auto next = co_await next_result();
    if (!next) co_return db_fail(broke(std::move(next.error())));
    PgResult result(*next);
    if (!result && PQstatus(conn.get()) != CONNECTION_OK) co_return db_fail(broke(pg_connection_error(conn.get())));
    co_return result;
  }

  // A sync, every answer up to it read and dropped, and the connection back
  // in its ordinary mode. A pipelined transaction that the statements opened
  // with BEGIN stays open.
  base::Async<DbResult<void>> end_pipeline() {
    if (!pipeline_synced) {
      if (PQpipelineSync(conn.get()) == 0) co_return db_fail(broke(pg_connection_error(conn.get())));
      if (auto flushed = co_await flush(); !flushed) co_return db_fail(broke(std::move(flushed.error())));
    }
    for (;;) {
      auto result = co_await next_pipeline_result();
      if (!result) co_return db_fail(std::move(result.error()));
      if (*result && PQresultStatus(result->native()) == PGRES_PIPELINE_SYNC) break;
    }
    if (PQexitPipelineMode(conn.get()) == 0) co_return db_fail(broke(pg_connection_error(conn.get())));
    pipeline = false;
    pipeline_synced = false;
    pipeline_unanswered = 0;
    co_return DbResult<void>();
  }

  base::Async<DbResult<void>> send_pipelined(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    auto values = param_values(params);
    if (!values) co_return db_fail(std::move(values.error()));
    if (pipeline_synced) {
      co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "the pipeline was already ended with its sync"));
    }
    if (!pipeline) {
      if (auto ready = co_await ready_for_command(); !ready) co_return ready;
      if (PQenterPipelineMode(conn.get()) == 0) co_return db_fail(pg_connection_error(conn.get()));
      pipeline = true;
    }
    if (PQsendQueryParams(conn.get(), sql.c_str(), static_cast<int>(values->size()), nullptr, values->data(), nullptr,
                          nullptr, 0) == 0 ||
        PQsendFlushRequest(conn.get()) == 0) {
      DbClientError error = pg_connection_error(conn.get());
      if (PQstatus(conn.get()) != CONNECTION_OK) abandoned = true;
      co_return db_fail(std::move(error));
    }
    ++pipeline_unanswered;
    if (auto flushed = co_await flush(); !flushed) co_return db_fail(broke(std::move(flushed.error())));
    co_return DbResult<void>();
  }

  base::Async<DbResult<std::uint64_t>> pipelined_answer() {
    // Past the last answer comes the sync's, which is the pipeline's end.
    if (pipeline_synced && pipeline_unanswered == 0) {
      co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "no pipelined statement to answer"));
    }
    std::optional<PgResult> answer;
    // Only the count of an answer is used, and no pipelined statement gives
    // more than one row: its rows come one a result, so that a server
    // sending them without end is cut at the second instead of being held
    // whole by libpq.
    PQsetSingleRowMode(conn.get());
    std::size_t rows = 0;
    // A statement's answer is its result, then none; the next statement's
    // answer begins after that.
    for (;;) {
      auto result = co_await next_pipeline_result();
      if (!result) co_return db_fail(std::move(result.error()));
      if (!*result) {
        if (answer) break;
        // Nothing was waiting: libpq would answer none for ever.
        co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "no pipelined statement to answer"));
      }
      if (PQresultStatus(result->native()) == PGRES_SINGLE_TUPLE) {
        if (++rows > 1) {
          abandoned = true;
          co_return db_fail(DbClientError::refused(
              DbErrorClass::Other,
              VeskError::other("The server sent more rows than the statement can give, so VESK closed the connection"),
              "more than one row for a pipelined statement"));
        }
        continue;
      }
      if (!answer) answer = std::move(*result);
    }
    if (pipeline_unanswered > 0) --pipeline_unanswered;
    switch (PQresultStatus(answer->native())) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
      case PGRES_EMPTY_QUERY: co_return answer->affected_rows();
      case PGRES_PIPELINE_ABORTED:
        co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "skipped after an earlier failure"));
      default: {
        DbClientError error = pg_result_error(answer->native(), conn.get());
        if (PQstatus(conn.get()) != CONNECTION_OK) abandoned = true;
        co_return db_fail(std::move(error));
      }
    }
  }

  // Before a new command: the last answer must be read to its end.
  base::Async<DbResult<void>> ready_for_command() {
    if (pipeline) {
      if (auto ended = co_await end_pipeline(); !ended) co_return ended;
    }
    if (pending) {
      auto drained = co_await drain();
      if (!drained && abandoned) co_return drained;
    }
    answer_error.reset();
    co_return DbResult<void>();
  }

  base::Async<DbResult<void>> sent(int status, PgRowDelivery delivery = PgRowDelivery::OneAtATime) {
    if (status == 0) {
      DbClientError error = pg_connection_error(conn.get());
      if (PQstatus(conn.get()) != CONNECTION_OK) abandoned = true;
      co_return db_fail(std::move(error));
    }
    pending = true;
    if (delivery == PgRowDelivery::OneAtATime) PQsetSingleRowMode(conn.get());
    co_return co_await flush();
  }

};

PgConnection::PgConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
PgConnection::PgConnection(PgConnection&&) noexcept = default;
PgConnection& PgConnection::operator=(PgConnection&&) noexcept = default;
PgConnection::~PgConnection() = default;

namespace {

// libpq looks the host name up inside PQconnectStartParams, blocking; that
// runs on the blocking pool. A plain function, not a coroutine: GCC 12
// destroys twice a lambda with non-trivial captures made inside a coroutine
// and handed to another one. A connection started for a caller that stopped
// waiting is closed with the dropped result.
base::Async<ConnPtr> start_connect(const PgConnectOptions& options) {
  return base::run_blocking([pairs = pg_connect_keywords(options)]() {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : pairs) {
      keywords.push_back(keyword.c_str());
      values.push_back(value.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    return ConnPtr(PQconnectStartParams(keywords.data(), values.data(), 0));
  });
}

}  // namespace

base::Async<DbResult<PgConnection>> PgConnection::connect(PgConnectOptions options) {
  ConnPtr conn = co_await start_connect(options);
  if (conn == nullptr) co_return db_fail(pg_connection_error(nullptr));
  if (PQstatus(conn.get()) == CONNECTION_BAD) co_return db_fail(pg_connection_error(conn.get()));
  PQsetNoticeProcessor(conn.get(), &swallow_notice, nullptr);
  // Login failures come only as text; verbose errors put the SQLSTATE in it.
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);

  FdWaiter waiter(co_await boost::asio::this_coro::executor);
  PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
  for (;;) {
    if (poll == PGRES_POLLING_OK) break;
    if (poll == PGRES_POLLING_FAILED) co_return db_fail(pg_connection_error(conn.get()));
    const std::error_code error =
        co_await waiter.wait_once(PQsocket(conn.get()), poll == PGRES_POLLING_READING ? FdWait::Read : FdWait::Write);
    if (error) co_return db_fail(wait_error(error));
    poll = PQconnectPoll(conn.get());
  }
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  // A SQL_ASCII database is opened again with SQL_ASCII as the client
  // encoding from the start, so that a RESET or DISCARD on the session
  // returns to it.
  if (const char* server = PQparameterStatus(conn.get(), "server_encoding");
      server != nullptr && std::string_view(server) == "SQL_ASCII" && options.client_encoding != "SQL_ASCII") {
    conn.reset();
    options.client_encoding = "SQL_ASCII";
    co_return co_await connect(std::move(options));
  }
  if (PQsetnonblocking(conn.get(), 1) != 0) co_return db_fail(pg_connection_error(conn.get()));
  waiter.watch(PQsocket(conn.get()));
  co_return PgConnection(std::make_unique<State>(std::move(conn), std::move(waiter)));
}

base::Async<DbResult<void>> PgConnection::send_query(std::string sql) {
  State& s = *state_;
  co_return co_await marked_call(s, [](State& s, std::string sql) -> base::Async<DbResult<void>> {
    if (auto ready = co_await s.ready_for_command(); !ready) co_return ready;
    co_return co_await s.sent(PQsendQuery(s.conn.get(), sql.c_str()));
  }(s, std::move(sql)));
}

base::Async<DbResult<void>> PgConnection::send_query_params(std::string sql,
                                                            std::vector<std::optional<std::string>> params,
                                                            PgRowDelivery delivery) {
  State& s = *state_;
  co_return co_await marked_call(s, 
      [](State& s, std::string sql, std::vector<std::optional<std::string>> params,
         PgRowDelivery delivery) -> base::Async<DbResult<void>> {
        if (auto ready = co_await s.ready_for_command(); !ready) co_return ready;
        auto values = param_values(params);
        if (!values) co_return db_fail(std::move(values.error()));
        co_return co_await s.sent(PQsendQueryParams(s.conn.get(), sql.c_str(), static_cast<int>(values->size()),
                                                    nullptr, values->data(), nullptr, nullptr, 0),
                                  delivery);
      }(s, std::move(sql), std::move(params), delivery));
}

base::Async<DbResult<void>> PgConnection::send_query_params_after(std::string first, std::string sql,
                                                                  std::vector<std::optional<std::string>> params) {
  State& s = *state_;
  co_return co_await marked_call(s, 
      [](State& s, std::string first, std::string sql,
         std::vector<std::optional<std::string>> params) -> base::Async<DbResult<void>> {
        if (auto ready = co_await s.ready_for_command(); !ready) co_return ready;
        auto values = param_values(params);
        if (!values) co_return db_fail(std::move(values.error()));
        PGconn* conn = s.conn.get();
        if (PQenterPipelineMode(conn) == 0) co_return db_fail(pg_connection_error(conn));
        // The flush request has the server answer `first` before it runs
        // `sql`, which may take long: the caller may need that answer meanwhile.
        if (PQsendQueryParams(conn, first.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0 ||
            PQsendFlushRequest(conn) == 0 ||
            PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values->size()), nullptr, values->data(), nullptr,
                              nullptr, 0) == 0 ||
            PQpipelineSync(conn) == 0) {
          // Part of the pipeline may have gone out: the connection is out of step.
          co_return db_fail(s.broke(pg_connection_error(conn)));
        }
        // `first`'s rows too come one at a time, so a caller that wants one
        // row can stop at the second: whole, libpq would hold any number
        // of rows a server sends before giving the first.
        PQsetSingleRowMode(conn);
        s.pending = true;
        s.synced_answers = 2;
        co_return co_await s.flush();
      }(s, std::move(first), std::move(sql), std::move(params)));
}

base::Async<DbResult<void>> PgConnection::send_pipeline(std::vector<PgPipelinedStatement> statements) {
  State& s = *state_;
  co_return co_await marked_call(
      s, [](State& s, std::vector<PgPipelinedStatement> statements) -> base::Async<DbResult<void>> {
        if (statements.empty()) {
          co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "no statement to send"));
        }
        auto values = pipelined_values(statements);
        if (!values) co_return db_fail(std::move(values.error()));
        if (auto ready = co_await s.ready_for_command(); !ready) co_return ready;
        PGconn* conn = s.conn.get();
        if (PQenterPipelineMode(conn) == 0) co_return db_fail(pg_connection_error(conn));
        // A flush request after each statement has the server send each
        // answer as it is done, not all of them at the sync: a caller may
        // need the first (a process id) while a later one still runs.
        if (!queue_pipelined(conn, statements, *values, true)) co_return db_fail(s.broke(pg_connection_error(conn)));
        if (PQpipelineSync(conn) == 0) co_return db_fail(s.broke(pg_connection_error(conn)));
        // Every answer's rows come one at a time (see `next_item`), so a
        // reader that wants one row can stop at the second.
        PQsetSingleRowMode(conn);
        s.pending = true;
        s.synced_answers = static_cast<int>(statements.size());
        co_return co_await s.flush();
      }(s, std::move(statements)));
}

base::Async<DbResult<void>> PgConnection::pipeline_send(const std::string& sql) {
  State& s = *state_;
  static const std::vector<std::optional<std::string>> no_params;
  co_return co_await marked_call(s, s.send_pipelined(sql, no_params));
}

base::Async<DbResult<void>> PgConnection::pipeline_send(const std::string& sql,
                                                        const std::vector<std::optional<std::string>>& params) {
  State& s = *state_;
  co_return co_await marked_call(s, s.send_pipelined(sql, params));
}

base::Async<DbResult<std::uint64_t>> PgConnection::pipeline_result() {
  State& s = *state_;
  co_return co_await marked_call(s, s.pipelined_answer());
}

base::Async<DbResult<void>> PgConnection::pipeline_sync() {
  State& s = *state_;
  co_return co_await marked_call(s, [](State& s) -> base::Async<DbResult<void>> {
    if (!s.pipeline || s.pipeline_synced) {
      co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "no pipelined statement to sync"));
    }
    if (PQpipelineSync(s.conn.get()) == 0) co_return db_fail(s.broke(pg_connection_error(s.conn.get())));
    s.pipeline_synced = true;
    if (auto flushed = co_await s.flush(); !flushed) co_return db_fail(s.broke(std::move(flushed.error())));
    co_return DbResult<void>();
  }(s));
}

base::Async<DbResult<void>> PgConnection::leave_pipeline() {
  State& s = *state_;
  co_return co_await marked_call(s, [](State& s) -> base::Async<DbResult<void>> {
    if (!s.pipeline) co_return DbResult<void>();
    co_return co_await s.end_pipeline();
  }(s));
}

base::Async<DbResult<void>> PgConnection::start_copy_out(std::string sql, std::optional<std::string> leading) {
  State& s = *state_;
  co_return co_await marked_call(s, [](State& s, std::string sql,
                                       std::optional<std::string> leading) -> base::Async<DbResult<void>> {
    if (auto ready = co_await s.ready_for_command(); !ready) co_return ready;
    // Without a leading statement the extended protocol is used: it takes
    // one statement only, so nothing can ride along after the copy in its
    // text.
    const int status =
        leading ? PQsendQuery(s.conn.get(), (*leading + ";\n" + sql).c_str())
                : PQsendQueryParams(s.conn.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (status == 0) {
      DbClientError error = pg_connection_error(s.conn.get());
      if (PQstatus(s.conn.get()) != CONNECTION_OK) s.abandoned = true;
      co_return db_fail(std::move(error));
    }
    s.pending = true;
    if (auto flushed = co_await s.flush(); !flushed) co_return flushed;
    auto first = co_await s.next_result();
    if (first && leading && *first != nullptr && PQresultStatus(*first) == PGRES_COMMAND_OK) {
      PQclear(*first);
      first = co_await s.next_result();
    }
    if (!first) {
      s.abandoned = true;
      s.pending = false;
      co_return db_fail(std::move(first.error()));
    }
    PgResult result(*first);
    if (result && PQresultStatus(result.native()) == PGRES_COPY_OUT) co_return DbResult<void>();
    // A failed command: its error, once the rest of the answer is read.
    if (!result) {
      s.pending = false;
      co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "the copy did not start"));
    }
    const ExecStatusType kind = PQresultStatus(result.native());
    if (kind == PGRES_FATAL_ERROR || kind == PGRES_BAD_RESPONSE) {
      s.answer_error.keep(pg_result_error(result.native(), s.conn.get()));
    } else {
      s.answer_error.keep(DbClientError::of_class(DbErrorClass::Other, "the copy did not start"));
    }
    if (PQstatus(s.conn.get()) != CONNECTION_OK) {
      s.abandoned = true;
      s.pending = false;
    }
    auto error = s.answer_error.take();
    (void)co_await s.drain();
    co_return db_fail(std::move(*error));
  }(s, std::move(sql), std::move(leading)));
}

base::Async<DbResult<bool>> PgConnection::read_copy_rows(const std::function<bool(std::string_view)>& take) {
  State& s = *state_;
  co_return co_await marked_call(s, s.copy_rows(take));
}

base::Async<DbResult<PgItem>> PgConnection::next() {
  State& s = *state_;
  co_return co_await marked_call(s, s.next_item());
}

std::optional<PgItem> PgConnection::buffered_row() {
  State& s = *state_;
  // A pipeline sent whole with its sync is read here too: the end of one
  // of its answers is stashed like any result that is no row, and `next`
  // then moves on to the next answer.
  if (s.refuse() || !s.pending || s.pipeline || s.has_stashed || s.answer_error.has() ||
      PQisBusy(s.conn.get()) != 0) {
    return std::nullopt;
  }
  PGresult* next = PQgetResult(s.conn.get());
  if (next != nullptr && PQresultStatus(next) == PGRES_SINGLE_TUPLE) return PgItem{PgItemKind::Row, PgResult(next)};
  s.stashed = next;
  s.has_stashed = true;
  return std::nullopt;
}

base::Async<DbResult<void>> PgConnection::discard_rest() {
  State& s = *state_;
  co_return co_await marked_call(s, s.drain());
}

base::Async<DbResult<std::uint64_t>> PgConnection::execute(std::string sql) {
  if (auto sent = co_await send_query(std::move(sql)); !sent) co_return db_fail(std::move(sent.error()));
  std::uint64_t affected = 0;
  for (;;) {
    auto item = co_await next();
    if (!item) co_return db_fail(std::move(item.error()));
    if (item->kind == PgItemKind::End) co_return affected;
    if (item->kind == PgItemKind::CommandEnd && !item->result.command_tag().starts_with("SELECT")) {
      affected += item->result.affected_rows();
    }
  }
}

base::Async<DbResult<void>> PgConnection::send_describe(std::string sql, std::vector<PgPipelinedStatement> after) {
  State& s = *state_;
  co_return co_await marked_call(
      s, [](State& s, std::string sql, std::vector<PgPipelinedStatement> after) -> base::Async<DbResult<void>> {
        auto values = pipelined_values(after);
        if (!values) co_return db_fail(std::move(values.error()));
        if (auto ready = co_await s.ready_for_command(); !ready) co_return ready;
        PGconn* conn = s.conn.get();
        if (PQenterPipelineMode(conn) == 0) co_return db_fail(pg_connection_error(conn));
        // The unnamed statement: replaced by the next prepare, never piles up.
        if (PQsendPrepare(conn, "", sql.c_str(), 0, nullptr) == 0 || PQsendDescribePrepared(conn, "") == 0) {
          co_return db_fail(s.broke(pg_connection_error(conn)));
        }
        if (!queue_pipelined(conn, after, *values, false)) co_return db_fail(s.broke(pg_connection_error(conn)));
        if (PQpipelineSync(conn) == 0) co_return db_fail(s.broke(pg_connection_error(conn)));
        s.pending = true;
        s.synced_answers = static_cast<int>(after.size()) + 2;
        co_return co_await s.flush();
      }(s, std::move(sql), std::move(after)));
}

base::Async<DbResult<PgResult>> PgConnection::read_description() {
  // The parse's answer, then the description's: a failed parse is the
  // answer's error, read once everything it skipped is.
  for (int answer = 0; answer < 2; ++answer) {
    auto item = co_await next();
    if (!item) co_return db_fail(std::move(item.error()));
    if (item->kind != PgItemKind::CommandEnd) {
      abandon();
      co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "the server's answers did not end where expected"));
    }
    if (answer == 1) co_return std::move(item->result);
  }
  co_return PgResult();
}

base::Async<DbResult<PgResult>> PgConnection::describe(std::string sql) {
  if (auto sent = co_await send_describe(std::move(sql), {}); !sent) co_return db_fail(std::move(sent.error()));
  auto description = co_await read_description();
  if (!description) co_return description;
  if (auto ended = co_await discard_rest(); !ended) co_return db_fail(std::move(ended.error()));
  co_return description;
}

base::Async<DbResult<void>> PgConnection::ping() {
  auto done = co_await execute("");
  if (!done) co_return db_fail(std::move(done.error()));
  co_return DbResult<void>();
}

void PgConnection::limit_waits(std::chrono::steady_clock::duration limit) {
  if (state_ != nullptr) state_->wait_limit = limit;
}

void PgConnection::lift_wait_limit() {
  if (state_ != nullptr) state_->wait_limit.reset();
}

bool PgConnection::wait_limit_passed() const { return state_ != nullptr && state_->wait_limit_passed; }

void PgConnection::close() {
  if (state_ == nullptr) return;
  state_->waiter.forget();
  state_->conn.reset();
}

void PgConnection::abandon() {
  if (state_ != nullptr) state_->abandoned = true;
}

bool PgConnection::reusable() const { return state_ != nullptr && !state_->broken() && !state_->pending; }

bool PgConnection::settled() const { return reusable() && !state_->pipeline; }

bool PgConnection::quiet() const {
  return reusable() && driver_detail::socket_quiet(PQsocket(state_->conn.get()));
}

bool PgConnection::closed_while_idle() {
  if (state_ == nullptr || state_->conn == nullptr) return true;
  if (state_->pending || state_->pipeline) return false;
  PGconn* conn = state_->conn.get();
  // Each read takes what came; the end of the stream shows on a later one
  // when the server's farewell came before it.
  for (int read = 0; read < 4 && PQstatus(conn) == CONNECTION_OK; ++read) {
    if (driver_detail::socket_quiet(PQsocket(conn))) return false;
    if (PQconsumeInput(conn) == 0) break;
  }
  if (PQstatus(conn) == CONNECTION_OK) return false;
  state_->abandoned = true;
  return true;
}

bool PgConnection::answer_pending() const { return state_ != nullptr && state_->pending; }

int PgConnection::backend_pid() const { return state_ != nullptr && state_->conn ? PQbackendPID(state_->conn.get()) : 0; }

bool PgConnection::tls_in_use() const { return state_ != nullptr && state_->conn && PQsslInUse(state_->conn.get()) != 0; }

pg_conn* PgConnection::native() const { return state_ != nullptr ? state_->conn.get() : nullptr; }

}  // namespace vesk::core
