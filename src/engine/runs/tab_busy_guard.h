#pragma once

#include <cstdint>
#include <memory>

#include "engine/runs/tab_session.h"

namespace vesk::engine {

struct TabSessionTable;

// Held by the operation that set a tab's busy mark. Releasing it, by hand
// or by dropping it, clears the mark only while the mark still holds its
// token: a newer operation's mark stays.
class TabBusyGuard {
 public:
  TabBusyGuard(std::shared_ptr<TabSessionTable> table, TabKey key, std::uint64_t token)
      : table_(std::move(table)), key_(key), token_(token) {}
  TabBusyGuard(TabBusyGuard&& other) noexcept
      : table_(std::move(other.table_)), key_(other.key_), token_(other.token_) {}
  TabBusyGuard(const TabBusyGuard&) = delete;
  TabBusyGuard& operator=(const TabBusyGuard&) = delete;
  TabBusyGuard& operator=(TabBusyGuard&&) = delete;
  ~TabBusyGuard() { release(); }

  TabKey key() const { return key_; }
  std::uint64_t token() const { return token_; }
  void release();

 private:
  std::shared_ptr<TabSessionTable> table_;
  TabKey key_;
  std::uint64_t token_ = 0;
};

inline void release_tab_busy(TabBusyGuard& guard) { guard.release(); }

}  // namespace vesk::engine
