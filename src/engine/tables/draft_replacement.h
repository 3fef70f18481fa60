#pragma once
// Replacing a table's draft wholesale (undo, redo, a kept draft brought
// back) so the state stays consistent: the undo base moves with the draft,
// what the state keeps only for staged rows goes with their staging, and a
// recorded save outcome is forgotten unless a save runs.

#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct TableState;

// Under the state's lock. The replacement is no undo step.
void retain_row_drafts(TableState& state, TableDraft draft);

}  // namespace vesk::engine
