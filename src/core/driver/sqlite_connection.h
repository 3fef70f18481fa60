#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/cancel/sqlite_canceller.h"
#include "core/driver/db_result.h"

struct sqlite3;

namespace vesk::core {

struct SqliteConnectOptions {
  std::string path;
  bool read_only = false;  // opens the file read-only at the SQLite level
  // Off: a missing file is never created. Nothing else ever asks for it.
  bool create_if_missing = false;
};

// Every row of a statement; a cell is absent for NULL, and a BLOB's cell
// holds its bytes.
struct SqliteRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// One SQLite connection. SQLite blocks, so every call runs on the blocking
// pool; a caller that stops waiting does not stop the call, and the
// connection is then not used again (it is closed once the call returns).
// Foreign keys are enforced and a locked database is waited for up to 5 s.
class SqliteConnection {
 public:
  static base::Async<DbResult<SqliteConnection>> open(SqliteConnectOptions options);

  SqliteConnection(SqliteConnection&&) noexcept;
  SqliteConnection& operator=(SqliteConnection&&) noexcept;
  ~SqliteConnection();

  // Runs the first statement of `sql` with text parameters (?1, ?2 ...; none
  // for NULL) and keeps all its rows.
  base::Async<DbResult<SqliteRows>> query(std::string sql, std::vector<std::optional<std::string>> params = {});
  // Runs every statement of `sql`: the rows the last change affected.
  base::Async<DbResult<std::uint64_t>> execute(std::string sql);
  // Runs `call` with the connection's handle on the blocking pool, for what
  // the calls above do not cover. `call` must not keep the handle.
  base::Async<DbResult<void>> with_handle(std::function<DbResult<void>(sqlite3*)> call);

  // The running statement stops (fails with SQLite's interrupt error) once
  // `flag` is raised: checked every 1000 virtual-machine instructions.
  // Replaces any earlier flag.
  void watch_interrupt(InterruptFlag flag);
  // Statements run uninterrupted again.
  void stop_watching_interrupt();
  bool watches_interrupt() const;

  // No round trip to make: a file connection answers while it is usable.
  base::Async<DbResult<void>> ping();

  void close();
  void abandon();
  bool reusable() const;

  struct Shared;
  static SqliteConnection adopt(std::shared_ptr<Shared> shared);

 private:
  explicit SqliteConnection(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace vesk::core
