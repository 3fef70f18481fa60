#pragma once
// An agent's proposed row edits, staged into the same table state the
// owner's grid shows, for the owner to review and save: the edits are
// checked, every row they name is loaded by its key, and then all of them
// are applied in one command of the table, or none.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "engine/agents/agent_tool.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

inline constexpr std::size_t max_stage_edits = 500;

// What the call added to the table's staged work (the counts after minus
// before, never below 0), and whether the draft changed at all: counts can
// stay the same while a staged cell took a new value.
struct StagedEditCounts {
  std::uint64_t updated = 0;
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;
  bool draft_changed = false;
};

// The counts, or the text that says why nothing was staged.
base::Async<std::variant<StagedEditCounts, std::string>> stage_edits(EngineContext engine, std::uint64_t handle,
                                                                     core::TableRef table,
                                                                     std::vector<StageEdit> edits);

// The columns with a key position, ordered by it.
std::vector<TableColumn> key_columns_in_order(std::span<const TableColumn> columns);

// "42" for one value, "(42, 7)" for several.
std::string key_text(std::span<const std::string> key);

}  // namespace vesk::engine
