#pragma once
// The history row every recorded run leaves in "vesk.db": what ran, where,
// by whom, how it ended, the rows it touched and how long it took. The
// newest 500 rows are kept, the owner's runs and agents' writes before
// agents' reads; SQL is masked before it is stored.
// Both calls block on the store: async code runs them on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error/vesk_error.h"
#include "engine/runs/run_context.h"
#include "engine/runs/run_record.h"
#include "engine/runs/start_run.h"
#include "engine/state/engine_state.h"
#include "engine/store/history_entry.h"

namespace vesk::engine {

inline constexpr std::int64_t history_limit = 500;
// Agents' writes (and, in the activity record, their approvals and
// refusals) stay this long and up to this many, past the newest rows.
inline constexpr std::int64_t kept_agent_write_ms = 30LL * 24 * 60 * 60 * 1000;
inline constexpr std::int64_t kept_agent_write_rows = 20'000;

// The ended run's row; its id, or none when nothing was written (an
// unrecorded run, a run without summary, or a store failure). A written row
// is announced as "history.added". When the store refused the row, the
// sentence for the run's notices goes to `not_kept`.
std::optional<std::int64_t> write_history_row(const EngineState& engine, const RunContext& context,
                                              const RunRecord& run, const RunOrigin& origin, std::uint64_t tab,
                                              std::optional<std::string>* not_kept = nullptr);

// Empties the history and announces "history.cleared".
core::Result<void> clear_history(const EngineState& engine);

// The kind of a run's SQL: "change" with a write among its statements,
// "count" for a single SELECT COUNT( statement, otherwise "read".
HistoryKind history_kind_of(std::string_view run_sql, core::SqlDialect dialect);

}  // namespace vesk::engine
