#pragma once
// One step of a table's undo history: the entries of the draft that a
// command changed, as they were before it. A step costs what the command
// changed, not what the draft holds. Applying a step swaps its entries with
// the draft's, so the applied step is the one that goes back again: undo
// moves it to the redo list and redo moves it back.

#include <optional>
#include <utility>
#include <vector>

#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct DraftStep {
  // Per changed key, the entry before the change; none where it was absent.
  std::vector<std::pair<RowKey, std::optional<StagedRow>>> updates;
  std::vector<std::pair<RowKey, std::optional<RowValues>>> deletes;
  // New rows are an ordered list: when it changed, the whole list before.
  bool inserts_changed = false;
  std::vector<NewRow> inserts;

  bool empty() const { return updates.empty() && deletes.empty() && !inserts_changed; }
};

// Brings `base` up to `draft` and gives the step that takes the new base
// back to the old one; an empty step when they were equal.
DraftStep advance_undo_base(TableDraft& base, const TableDraft& draft);

// Swaps the step's entries into `draft`, then copies them to `base`, which
// must have equalled the draft before.
void apply_draft_step(TableDraft& draft, TableDraft& base, DraftStep& step);

// `step` was made against a base that has been replaced by `base`: make it
// go from the new base to where it went from the old one. `back` is the
// step from the new base to the old one.
void rebase_draft_step(DraftStep& step, const DraftStep& back);

}  // namespace vesk::engine
