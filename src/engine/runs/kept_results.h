#pragma once
// The results of agent runs, kept in a queue of their own so an agent can
// fetch them again by id ("r1", "r2", …) after its tab has run on. The last
// 50 stay, and no more than a byte budget of rows; each entry holds its run
// alive, even after its agent has gone, so what an agent may leave behind is
// bounded by bytes as well as by count.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/row_keeping.h"
#include "engine/runs/run_record.h"

namespace vesk::engine {

struct KeptResult {
  std::string result_id;
  std::string connection_key;
  // The agent session that entered it; only that session finds it.
  std::string agent_session;
  SharedRun run;
  std::uint64_t result_index = 0;
  // What the run's rows hold, counted once per run across its entries.
  std::size_t bytes = 0;
  // The agent session has ended.
  bool ended = false;
};

// A cell longer than this is kept as the grid keeps a long value: its head
// of `cut_prefix_units` characters and its full length. An agent's reply
// shows at most a thousand characters of a cell, so no reply loses text.
inline constexpr std::size_t kept_cell_bytes = core::long_value_bytes;
// The rows one agent run may leave, counted after long cells are cut: 10,000
// rows of a few KiB each fit.
inline constexpr std::size_t kept_run_bytes = std::size_t{32} << 20;
// How an agent's run reads its rows: cut as they arrive and stopped at the
// run's bound, so the run never holds more than it may keep.
inline constexpr core::RowKeeping agent_row_keeping{.cut_long_values = true, .byte_bound = kept_run_bytes};
// The rows all kept agent results may hold together.
inline constexpr std::size_t kept_total_bytes = std::size_t{128} << 20;

struct KeptResults {
  static constexpr std::size_t capacity = 50;

  // Guards the queue and the counter together.
  std::mutex mutex;
  std::deque<KeptResult> queue;
  std::uint64_t next_result_number = 0;
};

// Appends a result and gives its id; the oldest entries go while more than
// 50 are kept or their runs hold more than `kept_total_bytes` (`bytes` is
// what the run's rows hold). Mutex held by the caller.
std::string enter_kept_result(KeptResults& kept, std::string connection_key, std::string agent_session, SharedRun run,
                              std::uint64_t result_index, std::size_t bytes = 0);

// Replaces the ended run's cells over `kept_cell_bytes` by cut cell texts and
// gives the bytes its rows then hold.
std::size_t cut_long_cells(RunRecord& run);

// Lets go of every row the run holds, keeping its columns.
void drop_run_rows(RunRecord& run);

struct KeptLookup {
  SharedRun run;
  std::uint64_t result_index = 0;
  std::string connection_key;
};

// The first entry whose id equals `result_id` byte for byte. An agent asks
// with its session id and finds only its own entries; the owner asks with
// none. Mutex held by the caller.
std::optional<KeptLookup> find_kept_result(const KeptResults& kept, std::string_view result_id,
                                           std::optional<std::string_view> asking_session);

// Marks every entry of the agent session as ended. Takes the mutex.
void end_kept_results_of(KeptResults& kept, std::string_view agent_session);

}  // namespace vesk::engine
