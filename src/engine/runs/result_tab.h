#pragma once
// A held result, or a result an agent run kept, opened in a tab of its own
// in the order and with the filter the front end shows. Blocking: rows may
// be copied and sorted. Other pieces call `open_kept_result_tab`
// `open_agent_result`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "engine/results/result_pages.h"
#include "engine/shell/open_tabs.h"

namespace vesk::engine {

struct ResultTabData {
  std::vector<core::ResultColumn> columns;  // named by their unique keys
  // The held list itself without sort and filter, else copies in view order.
  SharedRows rows;
  std::uint64_t elapsed_ms = 0;
  core::SqlDialect dialect = core::SqlDialect::Postgres;
};

std::expected<ResultTabData, core::VeskError> result_tab_data(RunRecord& run, std::uint64_t result_index,
                                                              ResultSort sort, std::optional<std::string_view> filter);

// The body of "openResultTab".
std::expected<OpenTabResult, core::VeskError> open_held_result_tab(const EngineContext& engine, std::uint64_t run_id,
                                                                   std::uint64_t result_index, ResultSort sort,
                                                                   std::optional<std::string_view> filter,
                                                                   std::uint64_t handle);

// The body of "openAgentResult" (the owner's: any agent session's result).
// An error of kind Other is answered as a refusal.
std::expected<OpenTabResult, core::VeskError> open_kept_result_tab(const EngineContext& engine,
                                                                   std::string_view result_id);

}  // namespace vesk::engine
