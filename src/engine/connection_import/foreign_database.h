#pragma once

// Reading an SQLite file that another program wrote. Its schema is as
// hostile as its rows: a view can compute without end or return values of
// any size, so such a file is read only through `ForeignDatabase`, whose
// bounds SQLite enforces itself: no views, a cap on every value's length,
// a time and step budget checked by a progress handler, and an interrupt
// when the caller goes or the app stops.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

struct sqlite3;

namespace vesk::engine::connection_import {

// Raised by the side that waits for a reading once it no longer does (its
// request was dropped). Shared between the waiter and the blocking call.
class ForeignReadStop {
 public:
  // Ends the readings made under this stop, now and later.
  void request();
  bool requested() const { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
};

// Makes `stop` the stop of every `ForeignDatabase` this thread opens while
// the scope lives. A blocking call sets it up first thing, so the readers
// below it need no parameter for it.
class ForeignReadScope {
 public:
  explicit ForeignReadScope(std::shared_ptr<ForeignReadStop> stop);
  ForeignReadScope(const ForeignReadScope&) = delete;
  ForeignReadScope& operator=(const ForeignReadScope&) = delete;
  ~ForeignReadScope();

 private:
  std::shared_ptr<ForeignReadStop> previous_;
};

// The app is stopping: ends every reading under way and every one started
// later. There is no way back.
void stop_foreign_reads();

struct ForeignReadLimits {
  std::chrono::steady_clock::duration time = std::chrono::seconds(10);
  std::uint64_t steps = 500'000'000;  // virtual machine instructions, all statements together
  int value_bytes = 1'048'576;        // a text, blob or whole row
};

// Why a statement of a `ForeignDatabase` ended early.
enum class ForeignReadEnd {
  over_budget,  // past the time or step budget
  too_large,    // a value over the length limit, or memory SQLite could not get
  stopped,      // the caller went or the app is stopping
  other,        // corrupt pages and the like
};

class ForeignDatabase {
 public:
  // Opens `path` read-only with the bounds above and reads its schema;
  // `other` when SQLite cannot read it as a database, else the bound that
  // ended the reading of its schema.
  static std::expected<ForeignDatabase, ForeignReadEnd> open(const std::filesystem::path& path,
                                                             ForeignReadLimits limits = {});

  ForeignDatabase(ForeignDatabase&&) noexcept;
  ForeignDatabase& operator=(ForeignDatabase&&) = delete;
  ForeignDatabase(const ForeignDatabase&) = delete;
  ForeignDatabase& operator=(const ForeignDatabase&) = delete;
  ~ForeignDatabase();

  sqlite3* get() const;

  // Whether `table` in the main schema is a table whose rows SQLite reads
  // from the file's own pages: not a view, not a virtual table. The answer
  // is the compiled program's, not the schema text's, which the file may
  // have written in any form. A bound that ends the question is given.
  std::expected<bool, ForeignReadEnd> is_stored_table(std::string_view table) const;

  // How a step that gave `rc` (neither a row nor the end) ended.
  ForeignReadEnd end_of(int rc) const;

  struct State;  // the handle, its stop and its budget; internal

 private:
  explicit ForeignDatabase(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesk::engine::connection_import
