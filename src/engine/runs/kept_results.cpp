/*
 * Keeps agent results in a queue with a bound on count and bytes, finds them again by id, and
 * trims the rows their runs hold. New entries join at the back and old ones leave from the front.
 * Entering and finding rely on the caller holding the queue's mutex, while marking a session as
 * ended locks it itself and so must not be called with it held. The two row functions lock the
 * run's own mutex instead and swap in new row sets.
 */
#include "engine/runs/kept_results.h"

#include <memory>
#include <set>
#include <utility>

#include "base/text/unicode_text.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"

namespace vesk::engine {

namespace {

// Several entries can share one run, so its bytes count at the first entry met: two results of one
// 5 MiB run add 5 MiB, not 10.
std::size_t runs_bytes(const std::deque<KeptResult>& queue) {
  std::set<const RunRecord*> counted;
  std::size_t total = 0;
  for (const KeptResult& entry : queue) {
    if (counted.insert(entry.run.get()).second) total += entry.bytes;
  }
  return total;
}

}  // namespace

std::string enter_kept_result(KeptResults& kept, std::string connection_key, std::string agent_session, SharedRun run,
                              std::uint64_t result_index, std::size_t bytes) {
  ++kept.next_result_number;
  std::string id = "r" + std::to_string(kept.next_result_number);
  // Appended before the trimming below, whose byte loop stops at one entry, so the newest result
  // stays even when its run alone exceeds the total.
  kept.queue.push_back(KeptResult{.result_id = id,
                                  .connection_key = std::move(connection_key),
                                  .agent_session = std::move(agent_session),
                                  .run = std::move(run),
                                  .result_index = result_index,
                                  .bytes = bytes});
  while (kept.queue.size() > KeptResults::capacity) kept.queue.pop_front();
  while (kept.queue.size() > 1 && runs_bytes(kept.queue) > kept_total_bytes) kept.queue.pop_front();
  return id;
}

std::optional<KeptLookup> find_kept_result(const KeptResults& kept, std::string_view result_id,
                                           std::optional<std::string_view> asking_session) {
  for (const KeptResult& entry : kept.queue) {
    if (entry.result_id != result_id) continue;
    // Another session's id gets the same answer as an unknown one, so the caller cannot tell them
    // apart.
    if (asking_session && entry.agent_session != *asking_session) return std::nullopt;
    return KeptLookup{entry.run, entry.result_index, entry.connection_key};
  }
  return std::nullopt;
}

void end_kept_results_of(KeptResults& kept, std::string_view agent_session) {
  std::lock_guard guard(kept.mutex);
  for (KeptResult& entry : kept.queue) {
    if (entry.agent_session == agent_session) entry.ended = true;
  }
}

std::size_t cut_long_cells(RunRecord& run) {
  std::lock_guard guard(run.control_mutex);
  std::size_t total = 0;
  for (StatementResult& entry : run.control.outcomes) {
    auto* rows = std::get_if<RowsResult>(&entry.outcome);
    if (!rows || !rows->rows) continue;
    bool long_cell = false;
    for (const core::Row& row : *rows->rows) {
      // NULL cells are never long, and a cell of exactly `kept_cell_bytes` stays whole.
      for (const core::Cell& cell : row) long_cell = long_cell || (cell && cell->size() > kept_cell_bytes);
    }
    if (long_cell) {
      // Readers that took the old rows keep them until they let go; a long
      // value is never copied whole.
      auto cut = std::make_shared<HeldRows>();
      cut->reserve(rows->rows->size());
      for (const core::Row& row : *rows->rows) {
        core::Row& kept_row = cut->emplace_back();
        kept_row.reserve(row.size());
        for (const core::Cell& cell : row) {
          if (!cell || cell->size() <= kept_cell_bytes) {
            kept_row.push_back(cell);
          } else {
            kept_row.emplace_back(
                core::cut_cell_text(cell->size(), base::first_code_points(*cell, core::cut_prefix_units)));
          }
        }
      }
      rows->rows = std::move(cut);
    }
    for (const core::Row& row : *rows->rows) total += core::row_bytes(row);
  }
  return total;
}

void drop_run_rows(RunRecord& run) {
  std::lock_guard guard(run.control_mutex);
  for (StatementResult& entry : run.control.outcomes) {
    // An empty row set rather than a null pointer, so the outcome still holds rows that can be
    // read.
    if (auto* rows = std::get_if<RowsResult>(&entry.outcome)) rows->rows = std::make_shared<const HeldRows>();
  }
}

}  // namespace vesk::engine
