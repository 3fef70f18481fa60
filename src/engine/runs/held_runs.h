#pragma once
// The held-runs registry: run id (the run's job id) to the run whose
// results stay readable until its tab runs again or its record goes.

#include <cstdint>
#include <optional>

#include "engine/runs/run_record.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// A shared handle of the run, or none when it is no longer held.
SharedRun find_held_run(const EngineState& engine, std::uint64_t run_id);
// A run already held under the id is replaced.
void hold_run(const EngineState& engine, SharedRun run);
// The run that was held under the id, if any.
SharedRun drop_held_run(const EngineState& engine, std::uint64_t run_id);

// Why a held result could not be read.
enum class ResultLookupFailure : std::uint8_t { NotHeld = 0, NoRows = 1, Outside = 2 };

// The reply error of a failed lookup: its reply kind and message.
struct ResultLookupError {
  std::string_view kind;
  std::string_view message;
};
ResultLookupError result_lookup_error(ResultLookupFailure failure);

}  // namespace vesk::engine
