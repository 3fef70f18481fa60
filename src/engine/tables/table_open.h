#pragma once
// Opening a table for its grids: its columns read afresh, its row count,
// the labels of its enum columns and the fills new rows start with, kept as
// the table's open view. The first open of a table in this run brings back
// the draft kept from an earlier run, and a draft whose columns no longer
// match the table is fenced: kept, but its save is refused until the owner
// discards it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/open_table_views.h"

namespace vesk::engine {

inline constexpr std::string_view columns_changed_text =
    "The table's columns changed. Your draft is kept with its original column names";
inline constexpr std::string_view columns_changed_hint =
    "Review or copy your draft, then discard it to reload the new structure. Saving is blocked.";

// Only the column read can fail the open; a failed count, enum read or
// detailed structure leaves that extra unknown or empty.
base::Async<core::Result<OpenTableView>> load_table_structure(EngineContext engine, std::uint64_t handle,
                                                              std::string schema, std::string name);

// Same count, and position by position the same name, type, kind, nullable
// and generated marks and key ordinal.
bool same_table_columns(std::span<const TableColumn> a, std::span<const TableColumn> b);

}  // namespace vesk::engine
