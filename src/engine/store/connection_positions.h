#pragma once

#include <cstdint>
#include <optional>

struct sqlite3;

namespace vesk::engine {

// The largest place of the saved connections, known from one save to the
// next. A new connection goes one past the largest, and the table has no
// index on places: finding it scans every row, which among thousands cost a
// save more than writing its own. What a save committed stays the answer
// while nothing can have changed the rows since: no other connection has
// written the file (its data version), and every change this connection
// made since was told to the update hook and none was to `connections`.
// Used under the store's lock only, like the connection it watches.
class KnownConnectionPositions {
 public:
  KnownConnectionPositions() = default;
  KnownConnectionPositions(const KnownConnectionPositions&) = delete;
  KnownConnectionPositions& operator=(const KnownConnectionPositions&) = delete;

  // Hears every row change `db` makes from now on.
  void watch(sqlite3* db);

  // The largest place, when still true of `db` as its current transaction
  // sees it at `data_version`; none when it may have changed.
  std::optional<std::int64_t> largest(sqlite3* db, std::int64_t data_version) const;

  // A save's write transaction begins: what an earlier one expected is
  // dropped.
  void begin_save();
  // Inside it, before its row is written: the new row goes to `position`,
  // one past the largest place at `data_version`.
  void expect(std::int64_t position, std::int64_t data_version);
  // It committed with its row at `position`: when that is the expected
  // place, it is now the largest.
  void committed(sqlite3* db, std::int64_t position);

 private:
  // A row of `table` in `database` was inserted, changed or deleted.
  void heard(const char* database, const char* table);

  struct Expected {
    std::int64_t position = 0;
    std::int64_t data_version = 0;
  };
  struct Known {
    std::int64_t largest = 0;
    std::int64_t data_version = 0;
    // The connection's change counts when it was learned: a change the hook
    // missed (a table emptied in one step) shows as a difference between
    // them.
    std::int64_t total_changes = 0;
    std::uint64_t heard = 0;
  };

  std::optional<Expected> expected_;
  std::optional<Known> known_;
  std::uint64_t heard_ = 0;
  bool connections_changed_ = false;
};

}  // namespace vesk::engine
