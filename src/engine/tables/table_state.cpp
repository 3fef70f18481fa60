#include "engine/tables/table_state.h"

#include <malloc.h>

#include "engine/tables/undo_history.h"

namespace vesk::engine {

void release_table_heap(std::size_t rows) {
  if (rows < released_table_rows) return;
  base::wait_for_later_frees();
  ::malloc_trim(0);
}

std::size_t table_state_rows(const TableState& state) {
  return state.loaded_rows.size() + state.draft.rows() + state.kept->rows();
}

std::shared_ptr<TableState> new_table_state(std::uint64_t revision) {
  auto state = std::make_shared<TableState>();
  state->revision = revision;
  return state;
}

std::optional<std::string> new_row_change_refusal(const TableState& state, std::uint64_t id) {
  // A successful save removes its new rows by id: a change made to one
  // meanwhile would vanish with it.
  if (is_saving(state.save_state) && state.saving_new_rows.contains(id)) {
    return std::string("This new row is being saved.");
  }
  return std::nullopt;
}

std::shared_ptr<const TableDraft> begin_table_save(TableState& state) {
  state.save_state = save_states::Saving{};
  state.edited_while_saving.clear();
  state.saving_new_rows.clear();
  for (const NewRow& row : state.draft.inserts) state.saving_new_rows.insert(row.id);
  // Copying a draft of thousands of rows cost more than the save's own
  // statements; the kept copy usually is the draft already.
  if (draft_difference(*state.kept, state.draft, state.kept_caught_up).empty()) return state.kept;
  return std::make_shared<const TableDraft>(clone_draft(state.draft));
}

}  // namespace vesk::engine
