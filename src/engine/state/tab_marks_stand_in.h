#pragma once
// STAND-IN for the workspace's tab records and their marks until the
// workspace lands: which connection key each open tab is bound to, and
// whether it holds an open transaction, unsaved edits or a running query.
// The workspace issue replaces this file with its `Workspace` record.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/state/engine_state.h"

namespace vesk::engine {

// The open work in the tabs of one connection key, in this order.
struct TabCounts {
  std::uint64_t tabs = 0;          // tabs with open work of any kind
  std::uint64_t transactions = 0;  // uncommitted transactions
  std::uint64_t edits = 0;         // unsaved edits
  std::uint64_t running = 0;       // running queries

  friend bool operator==(const TabCounts&, const TabCounts&) = default;
};

class TabMarks {
 public:
  struct Tab {
    std::string connection_key;
    bool in_transaction = false;
    bool edits = false;
    bool running = false;
  };

  void set_tab(std::uint64_t tab_id, Tab tab) {
    std::lock_guard guard(mutex_);
    tabs_.insert_or_assign(tab_id, std::move(tab));
  }
  void remove_tab(std::uint64_t tab_id) {
    std::lock_guard guard(mutex_);
    tabs_.erase(tab_id);
  }

  // Over the tabs bound to exactly `key`.
  TabCounts counts_of(std::string_view key) const {
    std::lock_guard guard(mutex_);
    TabCounts counts;
    for (const auto& [id, tab] : tabs_) {
      if (tab.connection_key != key) continue;
      if (tab.in_transaction || tab.edits || tab.running) ++counts.tabs;
      if (tab.in_transaction) ++counts.transactions;
      if (tab.edits) ++counts.edits;
      if (tab.running) ++counts.running;
    }
    return counts;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Tab> tabs_;
};

// The open work in the tabs of one connection key.
inline TabCounts tabs_on_connection(const EngineState& engine, std::string_view key) {
  return engine.tab_marks->counts_of(key);
}

}  // namespace vesk::engine
