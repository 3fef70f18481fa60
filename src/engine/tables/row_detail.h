#pragma once
// The row detail panel's record of one row of an open table: the row's
// values with its staged changes applied, and why it cannot be edited. The
// whole read happens under the table state's lock, so the detail shows one
// state of the draft and the loaded rows.

#include <cstdint>
#include <string_view>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/row_json.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

// The row named by its key: its staged update's kept values, else the
// loaded row; "That row is not loaded. Reload the table and try again" when
// it is neither.
core::Result<RowDetail> row_detail(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                   std::string_view name, const RowKey& key);

// The row given by its values as the grid shows them; a staged update of
// its key takes their place.
core::Result<RowDetail> row_detail_from_values(const EngineState& engine, std::uint64_t handle,
                                               std::string_view schema, std::string_view name,
                                               const RowValues& values);

}  // namespace vesk::engine
