/*
 * Folds in one pass over rows given newest first, so the row an entry keeps is the newest of its
 * run and older ones only raise its count.
 */
#include "engine/editor/history_list.h"

#include <algorithm>
#include <utility>

namespace vesk::engine {

std::uint32_t history_list_count(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, max_history_list); }

std::vector<HistoryListEntry> fold_history(std::vector<HistoryEntry> rows, bool fold) {
  std::vector<HistoryListEntry> out;
  out.reserve(rows.size());
  for (HistoryEntry& row : rows) {
    if (fold && !out.empty()) {
      // Compares with the last entry only: A, A, B, A gives A with one repeat, then B, then A.
      const HistoryEntry& kept = out.back().entry;
      if (!row.sql.empty() && row.sql == kept.sql && row.connection_id == kept.connection_id &&
          row.source == kept.source && row.agent_client == kept.agent_client) {
        ++out.back().repeats;
        continue;
      }
    }
    out.push_back({std::move(row), 0});
  }
  return out;
}

}  // namespace vesk::engine
