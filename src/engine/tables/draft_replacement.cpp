#include "engine/tables/draft_replacement.h"

#include <utility>

#include "engine/tables/table_state.h"

namespace vesk::engine {

void retain_row_drafts(TableState& state, TableDraft draft) {
  state.draft = clone_draft(draft);
  // The next steps either way went from the old base: they go from the new
  // one to the same drafts as before.
  if (!state.undo.empty() || !state.redo.empty()) {
    const DraftStep back = advance_undo_base(state.undo_base, state.draft);
    if (!state.undo.empty()) rebase_draft_step(state.undo.back(), back);
    if (!state.redo.empty()) rebase_draft_step(state.redo.back(), back);
  }
  state.undo_base = std::move(draft);
  // Clash records are the per-row data kept beside a staged update.
  state.clashes.erase_if([&](const auto& entry) { return !state.draft.updates.contains(entry.first); });
  if (!is_saving(state.save_state)) state.save_state = save_states::Idle{};
}

}  // namespace vesk::engine
