// The state store's history: 10,000 inserts, each in its own transaction as a
// finished run writes it, and the read of the 500 most recent rows. The
// anchor is the same SQL on a plain SQLite connection to a file opened the
// same way (WAL, same schema), in the same run; "ratio" is store time /
// anchor time.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/connections/file_keychain.h"
#include "engine/store/history_entry.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"

namespace {

using vesk::engine::FileKeychain;
using vesk::engine::SqliteStatement;
using vesk::engine::Store;

constexpr int kInserts = 10'000;
// Has to stay at or below kInserts, since the read benchmark fails when it gets fewer rows than
// this.
constexpr std::uint64_t kRecent = 500;

// The placeholders are numbered, and bind_row fills them by those numbers: a column added or moved
// here needs the same change there.
constexpr const char* kInsert =
    "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, error_line, \"rows\", ms, "
    "ran_at, source, agent_client, \"database\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

// Owns a temporary directory and deletes it with all it holds. Declare it before whatever opens
// files in it, so that those are destroyed first.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the final name over the X's in place, which is why the template is a mutable
    // string and not a literal.
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives null when the store can't be opened. The key file and the database share the folder, so
// removing the folder clears both.
std::shared_ptr<Store> open_store(const std::filesystem::path& folder) {
  auto store = Store::open(folder / "vesk.db", std::make_shared<FileKeychain>(folder));
  return store ? *store : nullptr;
}

// Binds one history row; `i` varies the values as real runs do.
void bind_row(sqlite3_stmt* stmt, int i) {
  const std::string sql = "SELECT id, name, total FROM orders WHERE customer_id = " + std::to_string(i) +
                          " ORDER BY created_at DESC LIMIT 100";
  sqlite3_bind_text(stmt, 1, "c1", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, "Orders (production)", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 3, "prod", -1, SQLITE_STATIC);
  // The substring is a temporary that dies at the end of this statement, so SQLite has to take its
  // own copy. The cut falls before the customer number, which leaves the title the same in every
  // row.
  sqlite3_bind_text(stmt, 4, sql.substr(0, 44).c_str(), -1, SQLITE_TRANSIENT);
  // Copied too: "sql" is gone once this function returns, and the caller steps the statement only
  // after that. The literals live for the whole program and can be bound as static.
  sqlite3_bind_text(stmt, 5, sql.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 6, "read", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 7, i % 10 == 0 ? "error" : "ok", -1, SQLITE_STATIC);
  if (i % 10 == 0) {
    sqlite3_bind_int64(stmt, 8, 1);
  } else {
    sqlite3_bind_null(stmt, 8);
  }
  sqlite3_bind_int64(stmt, 9, i % 100);
  sqlite3_bind_int64(stmt, 10, 3 + i % 40);
  // Rises by one with each row, so within one fill no two rows tie and the newest is the last one
  // inserted.
  sqlite3_bind_int64(stmt, 11, 1'700'000'000'000 + i);
  sqlite3_bind_text(stmt, 12, i % 3 == 0 ? "agent" : "you", -1, SQLITE_STATIC);
  if (i % 3 == 0) {
    sqlite3_bind_text(stmt, 13, "claude", -1, SQLITE_STATIC);
  } else {
    sqlite3_bind_null(stmt, 13);
  }
  sqlite3_bind_text(stmt, 14, "shop", -1, SQLITE_STATIC);
}

// One run's history write: a transaction around the insert, the statement
// prepared anew as each store call does.
bool insert_one(sqlite3* db, int i) {
  // Starts as null because a failed BEGIN skips the prepare, and sqlite3_finalize does nothing
  // when given null.
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) {
    bind_row(stmt, i);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
  }
  // Finalized before the transaction ends, so that no statement is still open on the connection at
  // the COMMIT or ROLLBACK.
  sqlite3_finalize(stmt);
  // True only when the insert worked and the COMMIT did too; a ROLLBACK that succeeds still
  // returns false.
  return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

// The anchor: a plain connection on a store file that the store created and
// then closed, so schema and journal mode are the same.
sqlite3* open_plain(const std::filesystem::path& folder) {
  // The returned pointer is dropped at once, which closes the store before the plain connection
  // opens the file it left behind.
  open_store(folder);
  sqlite3* db = nullptr;
  // Without the create flag, SQLite opens only a file that is already there. NOMUTEX means the
  // connection may be used by one thread at a time. The caller closes it.
  sqlite3_open_v2((folder / "vesk.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void BM_HistoryInserts(benchmark::State& state) {
  double store_seconds = 0, anchor_seconds = 0;
  for (auto _ : state) {
    // New folders in each iteration, so both histories start empty and the tables don't grow from
    // one iteration to the next.
    Folder store_folder, anchor_folder;
    auto store = open_store(store_folder.path());
    sqlite3* plain = open_plain(anchor_folder.path());
    if (!store || !plain) {
      state.SkipWithError("could not open the state files");
      return;
    }
    // Interleaved, so that both see the same load on the disk.
    for (int i = 0; i < kInserts; ++i) {
      auto t = std::chrono::steady_clock::now();
      {
        // Taking and releasing the lock falls inside the timed span. Both sides then run the same
        // insert_one, so the ratio shows what reaching the connection through the store adds.
        auto held = store->lock();
        // Marks the benchmark as failed but doesn't leave the inner loop, which still runs to its
        // end.
        if (!insert_one(held.db(), i)) state.SkipWithError("store insert failed");
      }
      store_seconds += seconds_since(t);
      t = std::chrono::steady_clock::now();
      if (!insert_one(plain, i)) state.SkipWithError("anchor insert failed");
      anchor_seconds += seconds_since(t);
    }
    // Closed by hand before the end of the iteration, where the folder with its file is deleted.
    sqlite3_close_v2(plain);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["store_ms"] = store_seconds / n * 1e3;
  state.counters["anchor_ms"] = anchor_seconds / n * 1e3;
  // With 3 seconds summed over 3 iterations, one iteration takes 1,000 ms and one insert 100
  // microseconds.
  state.counters["store_us_per_insert"] = store_seconds / n / kInserts * 1e6;
  state.counters["ratio"] = store_seconds / anchor_seconds;
}

void BM_RecentHistory(benchmark::State& state) {
  Folder folder;
  auto store = open_store(folder.path());
  if (!store) {
    state.SkipWithError("could not open the state file");
    return;
  }
  {
    auto held = store->lock();
    // One transaction around the whole fill spares a commit for each row; this part is setup and
    // isn't timed.
    sqlite3_exec(held.db(), "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kInserts; ++i) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(held.db(), kInsert, -1, &stmt, nullptr);
      bind_row(stmt, i);
      sqlite3_step(stmt);
      sqlite3_finalize(stmt);
    }
    sqlite3_exec(held.db(), "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3* plain = nullptr;
  // A second connection to the file the store still holds open, so both sides read the very same
  // rows. Read-only, so it can't change them.
  sqlite3_open_v2((folder.path() / "vesk.db").c_str(), &plain, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::string select = "SELECT " + std::string(vesk::engine::history_columns) +
                             " FROM history ORDER BY ran_at DESC, id DESC LIMIT ?1";

  double store_seconds = 0, anchor_seconds = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto rows = store->recent_history(kRecent);
    store_seconds += seconds_since(t);
    if (!rows || rows->size() != kRecent) state.SkipWithError("recent_history failed");
    benchmark::DoNotOptimize(rows);

    // The anchor steps the same rows and touches every column, keeping nothing.
    t = std::chrono::steady_clock::now();
    // Prepared, bound and finalized inside the timed span, so the anchor pays for compiling its
    // SQL in every iteration.
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(plain, select.c_str(), -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, kRecent);
    // Only a sink that keeps the column reads from being optimized away: it mixes text lengths
    // with integer values, so the sum has no meaning as a size.
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // SQLite leaves the result undefined for a column index past the select list, so this count
      // must not exceed the number of columns in history_columns.
      for (int c = 0; c < 15; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        } else {
          // A NULL column lands here as well and reads as 0.
          bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c));
        }
      }
    }
    sqlite3_finalize(stmt);
    anchor_seconds += seconds_since(t);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close_v2(plain);
  const double n = static_cast<double>(state.iterations());
  state.counters["store_us"] = store_seconds / n * 1e6;
  state.counters["anchor_us"] = anchor_seconds / n * 1e6;
  state.counters["ratio"] = store_seconds / anchor_seconds;
}

// The library's own time also covers creating, opening and deleting the two files; the counters
// hold the inserts alone.
BENCHMARK(BM_HistoryInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecentHistory)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
