#include "core/driver/sqlite_connection.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "base/runtime/worker_pool.h"
#include "core/driver/sqlite_error_adapter.h"

namespace vesk::core {

namespace {

DbClientError closed_error(std::string_view why) {
  return DbClientError::of_class(DbErrorClass::PoolClosed, std::string(why));
}

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// How often SQLite asks whether to go on: in virtual-machine instructions.
constexpr int interrupt_check_interval = 1000;

// A handle on its way to being closed; closed with the job that carries it,
// run or dropped unrun by a pool that is shutting down.
struct PendingClose {
  explicit PendingClose(sqlite3* d) : db(d) {}
  PendingClose(PendingClose&& other) noexcept : db(std::exchange(other.db, nullptr)) {}
  PendingClose& operator=(PendingClose&&) = delete;
  ~PendingClose() { close(); }
  void close() {
    if (db != nullptr) sqlite3_close_v2(std::exchange(db, nullptr));
  }
  sqlite3* db;
};

// Closing may checkpoint the write-ahead log, which writes and syncs the
// file: never on a runtime worker, where it would stall every task.
void close_handle(sqlite3* db) {
  base::run_off_worker([closing = PendingClose(db)]() mutable { closing.close(); });
}

}  // namespace

// The connection's state, shared with a call running on the blocking pool:
// a caller that stopped waiting must not close the handle under that call,
// so the last of the two to finish closes it.
struct SqliteConnection::Shared {
  ~Shared() { close_now(); }

  std::mutex mutex;  // guards `running` and `close_when_done` against the call's thread
  sqlite3* db = nullptr;
  bool running = false;
  bool close_when_done = false;
  // Caller side only.
  bool in_call_mark = false;
  bool abandoned = false;
  InterruptFlag interrupt;

  void close_now() {
    if (db != nullptr) close_handle(db);
    db = nullptr;
  }

  std::optional<DbClientError> refuse() const {
    if (db == nullptr || close_when_done) return closed_error("the connection is closed");
    if (abandoned) return closed_error("the connection was abandoned");
    if (in_call_mark) return closed_error("an earlier call on the connection was given up");
    return std::nullopt;
  }

  // Hands `call` to the blocking pool. A plain function, not a coroutine:
  // GCC 12 destroys twice a lambda with non-trivial captures that is made
  // inside a coroutine and passed to another one.
  template <class R>
  static base::Async<DbResult<R>> run(std::shared_ptr<Shared> self, std::function<DbResult<R>(sqlite3*)> call) {
    auto work = [self, call = std::move(call)]() -> DbResult<R> {
      DbResult<R> out = call(self->db);
      std::lock_guard lock(self->mutex);
      self->running = false;
      if (self->close_when_done) self->close_now();
      return out;
    };
    return run_marked<R>(std::move(self), base::run_blocking(std::move(work)));
  }

  template <class R>
  static base::Async<DbResult<R>> run_marked(std::shared_ptr<Shared> self, base::Async<DbResult<R>> job) {
    if (auto refused = self->refuse()) co_return db_fail(std::move(*refused));
    self->in_call_mark = true;
    {
      std::lock_guard lock(self->mutex);
      self->running = true;
    }
    // If this task stops waiting, the call runs on; the mark stays, and the
    // handle is closed when the call returns (see `close`).
    auto result = co_await std::move(job);
    self->in_call_mark = false;
    co_return result;
  }
};

SqliteConnection::SqliteConnection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
SqliteConnection::SqliteConnection(SqliteConnection&&) noexcept = default;
SqliteConnection& SqliteConnection::operator=(SqliteConnection&&) noexcept = default;
SqliteConnection::~SqliteConnection() { close(); }

namespace {

base::Async<DbResult<SqliteConnection>> opened_connection(
    base::Async<DbResult<std::shared_ptr<SqliteConnection::Shared>>> opening) {
  auto opened = co_await std::move(opening);
  if (!opened) co_return db_fail(std::move(opened.error()));
  co_return SqliteConnection::adopt(std::move(*opened));
}

}  // namespace

base::Async<DbResult<SqliteConnection>> SqliteConnection::open(SqliteConnectOptions options) {
  // Made on the blocking thread and owned by the result, so a handle opened
  // for a caller that stopped waiting is closed with the dropped result. A
  // plain function (see `Shared::run`).
  return opened_connection(base::run_blocking([options = std::move(options)]() -> DbResult<std::shared_ptr<Shared>> {
    auto shared = std::make_shared<Shared>();
    int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create_if_missing && !options.read_only) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(options.path.c_str(), &shared->db, flags, nullptr);
    if (rc != SQLITE_OK) return db_fail(sqlite_connection_error(shared->db, rc));
    sqlite3_extended_result_codes(shared->db, 1);
    sqlite3_busy_timeout(shared->db, 5000);
    char* message = nullptr;
    if (const int fk = sqlite3_exec(shared->db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &message);
        fk != SQLITE_OK) {
      sqlite3_free(message);
      return db_fail(sqlite_connection_error(shared->db, fk));
    }
    return shared;
  }));
}

SqliteConnection SqliteConnection::adopt(std::shared_ptr<Shared> shared) { return SqliteConnection(std::move(shared)); }

base::Async<DbResult<SqliteRows>> SqliteConnection::query(std::string sql, std::vector<std::optional<std::string>> params) {
  return Shared::run<SqliteRows>(
      shared_, [sql = std::move(sql), params = std::move(params)](sqlite3* db) -> DbResult<SqliteRows> {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        StatementPtr statement(raw);
        if (rc != SQLITE_OK) return db_fail(sqlite_connection_error(db, rc));
        SqliteRows out;
        if (statement == nullptr) return out;  // only white space or comments
        for (std::size_t i = 0; i < params.size(); ++i) {
          const int index = static_cast<int>(i + 1);
          rc = params[i] ? sqlite3_bind_text(raw, index, params[i]->data(), static_cast<int>(params[i]->size()),
                                             SQLITE_TRANSIENT)
                         : sqlite3_bind_null(raw, index);
          if (rc != SQLITE_OK) return db_fail(sqlite_connection_error(db, rc));
        }
        const int count = sqlite3_column_count(raw);
        for (int c = 0; c < count; ++c) out.columns.emplace_back(sqlite3_column_name(raw, c));
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
          auto& row = out.rows.emplace_back();
          row.reserve(count);
          for (int c = 0; c < count; ++c) {
            const int type = sqlite3_column_type(raw, c);
            if (type == SQLITE_NULL) {
              row.emplace_back(std::nullopt);
            } else if (type == SQLITE_BLOB) {
              const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, c));
              row.emplace_back(std::string(bytes == nullptr ? "" : bytes,
                                           static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
            } else {
              const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
              row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
            }
          }
        }
        if (rc != SQLITE_DONE) return db_fail(sqlite_connection_error(db, rc));
        return out;
      });
}

base::Async<DbResult<std::uint64_t>> SqliteConnection::execute(std::string sql) {
  return Shared::run<std::uint64_t>(shared_, [sql = std::move(sql)](sqlite3* db) -> DbResult<std::uint64_t> {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) return db_fail(sqlite_connection_error(db, rc));
    return static_cast<std::uint64_t>(sqlite3_changes64(db));
  });
}

base::Async<DbResult<void>> SqliteConnection::with_handle(std::function<DbResult<void>(sqlite3*)> call) {
  return Shared::run<void>(shared_, std::move(call));
}

void SqliteConnection::watch_interrupt(InterruptFlag flag) {
  if (shared_ == nullptr || shared_->db == nullptr) return;
  sqlite3_progress_handler(shared_->db, interrupt_check_interval, &sqlite_interrupt_check, flag.get());
  shared_->interrupt = std::move(flag);
}

void SqliteConnection::stop_watching_interrupt() {
  if (shared_ == nullptr || shared_->db == nullptr) return;
  sqlite3_progress_handler(shared_->db, 0, nullptr, nullptr);
  shared_->interrupt.reset();
}

bool SqliteConnection::watches_interrupt() const { return shared_ != nullptr && shared_->interrupt != nullptr; }

base::Async<DbResult<void>> SqliteConnection::ping() {
  if (auto refused = shared_->refuse()) co_return db_fail(std::move(*refused));
  co_return DbResult<void>();
}

void SqliteConnection::close() {
  if (shared_ == nullptr) return;
  std::lock_guard lock(shared_->mutex);
  if (shared_->running) {
    // The call still runs on its thread: stop it, and let it close.
    if (shared_->db != nullptr) sqlite3_interrupt(shared_->db);
    shared_->close_when_done = true;
    return;
  }
  shared_->close_now();
}

void SqliteConnection::abandon() {
  if (shared_ != nullptr) shared_->abandoned = true;
}

bool SqliteConnection::reusable() const { return shared_ != nullptr && !shared_->refuse(); }

}  // namespace vesk::core
