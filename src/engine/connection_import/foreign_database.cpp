#include "engine/connection_import/foreign_database.h"

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

namespace vesk::engine::connection_import {
namespace {

// Instructions between two looks at the budget and the stops: often enough
// that one costly instruction (a function over a value at the length cap)
// cannot carry a statement far past its time.
constexpr int kProgressPeriod = 100;
// Bytes of the page cache, whatever cache size the file's header suggests.
constexpr int kCacheKib = 2048;
// A table's compiled reading is a few dozen instructions a column.
constexpr int kMaxProgramOps = 250'000;

std::atomic<bool> app_stopping{false};
thread_local std::shared_ptr<ForeignReadStop> current_stop;

}  // namespace

struct ForeignDatabase::State {
  sqlite3* db = nullptr;
  std::shared_ptr<ForeignReadStop> stop;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t periods_left = 0;
  std::optional<ForeignReadEnd> ended;  // set by the progress handler
};

namespace {

// Every open foreign database, so that a stop can interrupt it. A state is
// removed before its handle closes, under the same mutex, so an interrupt
// never reaches a closed handle.
std::mutex registry_mutex;
std::unordered_set<ForeignDatabase::State*>& registry() {
  static std::unordered_set<ForeignDatabase::State*> states;
  return states;
}

template <class Pick>
void interrupt_where(Pick pick) {
  const std::scoped_lock lock(registry_mutex);
  for (ForeignDatabase::State* state : registry())
    if (pick(*state)) sqlite3_interrupt(state->db);
}

int on_progress(void* context) {
  auto* state = static_cast<ForeignDatabase::State*>(context);
  if (app_stopping.load(std::memory_order_acquire) || (state->stop && state->stop->requested())) {
    state->ended = ForeignReadEnd::stopped;
    return 1;
  }
  if (state->periods_left == 0 || std::chrono::steady_clock::now() > state->deadline) {
    state->ended = ForeignReadEnd::over_budget;
    return 1;
  }
  --state->periods_left;
  return 0;
}

}  // namespace

void ForeignReadStop::request() {
  requested_.store(true, std::memory_order_release);
  interrupt_where([this](const ForeignDatabase::State& state) { return state.stop.get() == this; });
}

ForeignReadScope::ForeignReadScope(std::shared_ptr<ForeignReadStop> stop)
    : previous_(std::exchange(current_stop, std::move(stop))) {}

ForeignReadScope::~ForeignReadScope() { current_stop = std::move(previous_); }

void stop_foreign_reads() {
  app_stopping.store(true, std::memory_order_release);
  interrupt_where([](const ForeignDatabase::State&) { return true; });
}

std::expected<ForeignDatabase, ForeignReadEnd> ForeignDatabase::open(const std::filesystem::path& path,
                                                                     ForeignReadLimits limits) {
  auto state = std::make_unique<State>();
  state->stop = current_stop;
  state->deadline = std::chrono::steady_clock::now() + limits.time;
  state->periods_left = limits.steps / kProgressPeriod;
  const int opened = sqlite3_open_v2(path.c_str(), &state->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  ForeignDatabase database(std::move(state));
  sqlite3* db = database.get();
  if (opened != SQLITE_OK) return std::unexpected(ForeignReadEnd::other);

  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.value_bytes);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
  sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, kMaxProgramOps);
  // Views refused by the engine itself; no trigger, no function or virtual
  // table the schema names is trusted, no writing to the schema.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_progress_handler(db, kProgressPeriod, on_progress, database.state_.get());
  {
    const std::scoped_lock lock(registry_mutex);
    registry().insert(database.state_.get());
  }
  // Loads the schema first, so the size set here is the one that stays.
  const std::string cache = "PRAGMA cache_size = -" + std::to_string(kCacheKib);
  if (const int rc = sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK)
    return std::unexpected(database.end_of(rc));
  return database;
}

ForeignDatabase::ForeignDatabase(std::unique_ptr<State> state) : state_(std::move(state)) {}

ForeignDatabase::ForeignDatabase(ForeignDatabase&&) noexcept = default;

ForeignDatabase::~ForeignDatabase() {
  if (!state_) return;
  {
    const std::scoped_lock lock(registry_mutex);
    registry().erase(state_.get());
  }
  sqlite3_close_v2(state_->db);
}

sqlite3* ForeignDatabase::get() const { return state_->db; }

std::expected<bool, ForeignReadEnd> ForeignDatabase::is_stored_table(std::string_view table) const {
  std::string quoted;
  for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  const std::string sql = "EXPLAIN SELECT * FROM main.\"" + quoted + "\"";
  sqlite3_stmt* raw = nullptr;
  // A view fails here: views are off for this handle.
  if (sqlite3_prepare_v2(state_->db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return false;
  }
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
  bool opens_pages = false;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
    const std::string_view opcode = text == nullptr ? std::string_view() : std::string_view(text);
    // A virtual table's rows come from its module, not from the file.
    if (opcode == "VOpen" || opcode == "VFilter" || opcode == "VColumn") return false;
    if (opcode == "OpenRead") opens_pages = true;
  }
  if (step != SQLITE_DONE) return std::unexpected(end_of(step));
  return opens_pages;
}

ForeignReadEnd ForeignDatabase::end_of(int rc) const {
  switch (rc & 0xff) {
    case SQLITE_INTERRUPT:
      return state_->ended.value_or(ForeignReadEnd::stopped);
    case SQLITE_TOOBIG:
    case SQLITE_NOMEM:
      return ForeignReadEnd::too_large;
    default:
      return ForeignReadEnd::other;
  }
}

}  // namespace vesk::engine::connection_import
