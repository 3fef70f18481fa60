#pragma once
// STAND-IN for the workspace's tab records until the workspace lands: the
// open tabs with the connection key each is bound to, the run marks kept per
// tab (running, open transaction, row count with when it was counted), the
// active tab and the revision every change raises. "Publishing" counts the
// publications; the workspace issue replaces this file with its `Workspace`
// and its "workspace" push.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/tables/table_states_stand_in.h"

namespace vesk::engine {

enum class WorkspaceTabKind : std::uint8_t { Query, Table, Other };

struct WorkspaceTab {
  std::uint64_t id = 0;
  // The connection key the tab is bound to.
  std::string connection_key;
  WorkspaceTabKind kind = WorkspaceTabKind::Query;
  // The database the tab shows; none until the connection names one.
  std::optional<std::string> database;
  // A table tab's table.
  std::optional<TableKey> table;
  // A table tab opened through related-row filters.
  bool related_filters = false;
};

struct RowCountMark {
  std::uint64_t rows = 0;
  std::int64_t counted_at_ms = 0;

  friend bool operator==(const RowCountMark&, const RowCountMark&) = default;
};

// The tab list as the workspace publishes it.
struct WorkspaceTabList {
  std::uint64_t revision = 0;
  std::vector<WorkspaceTab> tabs;
  std::set<std::uint64_t> running;
  std::set<std::uint64_t> transaction;
  std::map<std::uint64_t, RowCountMark> row_counts;
};

// The workspace lock is taken before the tab-session lock.
struct WorkspaceTabs {
  std::mutex mutex;
  std::vector<WorkspaceTab> tabs;
  std::set<std::uint64_t> running;
  std::set<std::uint64_t> transaction;
  std::map<std::uint64_t, RowCountMark> row_counts;
  std::optional<std::uint64_t> active;
  std::uint64_t revision = 0;
  std::uint64_t publications = 0;

  // Lock held.
  const WorkspaceTab* find_tab(std::uint64_t id) const {
    for (const WorkspaceTab& tab : tabs) {
      if (tab.id == id) return &tab;
    }
    return nullptr;
  }
  // Lock held.
  WorkspaceTabList tab_list() const { return {revision, tabs, running, transaction, row_counts}; }
};

}  // namespace vesk::engine
