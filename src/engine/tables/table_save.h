#pragma once
// Saving a table's staged work: the checks that stand in the way, the
// Saving state every viewer sees, one request to the core on the editing
// session awaited without the table's lock, and the merge of its outcome.
// A save whose caller goes away is not dropped: its pending save hands the
// wait to a background task, or, with no runtime left, merges a failure
// whose outcome is unknown, so a table never stays Saving.

#include <cstdint>
#include <string>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/staged_view.h"

namespace vesk::engine {

inline constexpr std::string_view save_running_text = "A save is already running";
inline constexpr std::string_view outcome_in_doubt_text = "The last save may or may not have been written.";
inline constexpr std::string_view new_row_misfit_text = "A new row has a value that does not fit its column";

struct SavedTable {
  SaveCounts applied;
  TableChanges changes;
};

base::Async<core::Result<SavedTable>> save_table_edits(EngineContext engine, std::uint64_t handle, std::string schema,
                                                       std::string name);

// "1 value was also changed in the database." or the count and
// " values were also changed in the database.".
std::string clash_count_text(std::size_t values);

}  // namespace vesk::engine
