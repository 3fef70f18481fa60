#pragma once
// A held query result opened in a tab of its own, and whether a kept result
// can still be opened.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/runs/run_record.h"
#include "engine/shell/open_tabs.h"

namespace vesk::engine {

// The result as the result methods resolved it.
struct ResultToOpen {
  std::vector<core::ResultColumn> columns;
  SharedRows rows;
  std::uint64_t row_count = 0;
  core::SqlDialect dialect = core::SqlDialect::Postgres;
  std::uint64_t elapsed_ms = 0;
};

// A new tab "Result N" (N the statement index plus one) on the connection,
// bound to a finished run of its own that holds the result, so the tab
// reads it as it would its own run's. Blocking.
OpenTabResult open_result_tab(const EngineContext& engine, std::uint64_t handle, std::string_view connection_id,
                              std::uint64_t statement_index, const ResultToOpen& result);

// Whether the kept results still hold `result_id` (any agent session's).
bool result_is_held(const EngineState& engine, std::string_view result_id);

}  // namespace vesk::engine
