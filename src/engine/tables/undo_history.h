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

// The entries in which `draft` differs from `base`. With `since`, the stamp
// at which `base` last equalled `draft`, only the keys `draft` noted after it
// are compared (every key when it cannot tell which).
struct DraftDifference {
  std::vector<RowKey> updates;  // ascending
  std::vector<RowKey> deletes;  // ascending
  bool inserts = false;

  bool empty() const { return updates.empty() && deletes.empty() && !inserts; }
};
DraftDifference draft_difference(const TableDraft& base, const TableDraft& draft,
                                 std::optional<std::uint64_t> since = std::nullopt);

// Makes `target` equal `source` on the differing entries.
void copy_draft_entries(TableDraft& target, const TableDraft& source, const DraftDifference& difference);

// Brings `base` up to `draft` and gives the step that takes the new base
// back to the old one; an empty step when they were equal. `since` as for
// `draft_difference`.
DraftStep advance_undo_base(TableDraft& base, const TableDraft& draft,
                            std::optional<std::uint64_t> since = std::nullopt);

// Swaps the step's entries into `draft`, then copies them to `base`, which
// must have equalled the draft before.
void apply_draft_step(TableDraft& draft, TableDraft& base, DraftStep& step);

// `step` was made against a base that has been replaced by `base`: make it
// go from the new base to where it went from the old one. `back` is the
// step from the new base to the old one.
void rebase_draft_step(DraftStep& step, const DraftStep& back);

}  // namespace vesk::engine
