#pragma once
// STAND-IN for what the table states hold for runs and jobs until the
// table-state issue lands: the keys of the table states opened from held
// results (key kind 0x01 "result", key text "n:run:rest"), and each open
// table's map from job id to its core requests (the one in flight and the
// further ones). The table-state issue replaces this file.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/tables/table_states_stand_in.h"

namespace vesk::engine {

// The key kind of a table state opened from a held result.
inline constexpr std::string_view result_table_key_kind = "\x01result";

// One job's core requests on one open table.
struct TableJobEntry {
  std::optional<std::uint64_t> in_flight;
  std::vector<std::uint64_t> further;
};
using TableJobMap = std::map<std::uint64_t, TableJobEntry>;

struct RunTableStates {
  // Table states opened from held results, by key text.
  std::mutex results_mutex;
  std::set<std::string> result_tables;
  // Those closed, in order: the real close keeps their drafts.
  std::vector<std::string> closed_result_tables;

  // Per open table (handle, table), behind the table state's lock.
  std::mutex jobs_mutex;
  std::map<std::tuple<std::uint64_t, TableKey>, TableJobMap> job_maps;

  void close_table_state(const std::string& key_text) {
    std::lock_guard guard(results_mutex);
    if (result_tables.erase(key_text) > 0) closed_result_tables.push_back(key_text);
  }
};

}  // namespace vesk::engine
