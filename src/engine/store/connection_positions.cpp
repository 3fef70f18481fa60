#include "engine/store/connection_positions.h"

#include <sqlite3.h>

#include <utility>

namespace vesk::engine {

void KnownConnectionPositions::watch(sqlite3* db) {
  sqlite3_update_hook(
      db,
      [](void* self, int /*operation*/, const char* database, const char* table, sqlite3_int64 /*rowid*/) {
        static_cast<KnownConnectionPositions*>(self)->heard(database, table);
      },
      this);
}

void KnownConnectionPositions::heard(const char* database, const char* table) {
  ++heard_;
  // SQLite's own names ignore ASCII case; a false alarm only costs a scan.
  if (sqlite3_stricmp(database, "main") == 0 && sqlite3_stricmp(table, "connections") == 0) {
    connections_changed_ = true;
  }
}

std::optional<std::int64_t> KnownConnectionPositions::largest(sqlite3* db, std::int64_t data_version) const {
  if (!known_ || connections_changed_ || known_->data_version != data_version) return std::nullopt;
  // Every change since was heard: the update hook is not told of rows a
  // REPLACE removes (the insert that caused it is) nor of a table emptied
  // in one step, which counts its rows all the same.
  const auto made = static_cast<std::uint64_t>(sqlite3_total_changes64(db) - known_->total_changes);
  if (made != heard_ - known_->heard) return std::nullopt;
  return known_->largest;
}

void KnownConnectionPositions::begin_save() { expected_.reset(); }

void KnownConnectionPositions::expect(std::int64_t position, std::int64_t data_version) {
  expected_ = Expected{position, data_version};
}

void KnownConnectionPositions::committed(sqlite3* db, std::int64_t position) {
  const std::optional<Expected> expected = std::exchange(expected_, std::nullopt);
  if (!expected || expected->position != position) return;
  // The save read the largest place inside its write transaction and
  // changed no other place: its row's place is now the largest.
  known_ = Known{position, expected->data_version, sqlite3_total_changes64(db), heard_};
  connections_changed_ = false;
}

}  // namespace vesk::engine
