#pragma once

#include <mutex>

struct sqlite3;

namespace vesk::engine {

class Store;

// The store's lock, held: while it lives the holder alone runs statements on
// the state database's one connection. Never held across an await.
class StoreLock {
 public:
  StoreLock(StoreLock&&) noexcept = default;
  StoreLock& operator=(StoreLock&&) noexcept = default;

  sqlite3* db() const { return db_; }

 private:
  friend class Store;
  StoreLock(std::mutex& mutex, sqlite3* db) : guard_(mutex), db_(db) {}

  std::unique_lock<std::mutex> guard_;
  sqlite3* db_;
};

}  // namespace vesk::engine
