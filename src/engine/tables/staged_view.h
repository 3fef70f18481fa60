#pragma once
// The summary of a table's staged work that the front end receives after
// every command (`StagedView`, on the wire `TableChanges`), the undo
// history every command feeds, and the checks of new rows' cells and of
// typed values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/tables/edit_access.h"
#include "engine/tables/view_rows.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct TableState;

struct ClashView {
  std::string column;  // the column's name, or its position in decimal past the column list
  Cell theirs;

  friend bool operator==(const ClashView&, const ClashView&) = default;
};

struct StagedRowView {
  RowKey key;
  RowValues values;
  std::vector<std::size_t> dirty;  // positions whose staged value differs from the original
  std::vector<ClashView> clashes;

  friend bool operator==(const StagedRowView&, const StagedRowView&) = default;
};

// Shared once made and never changed: the cache, the channel and the reply
// writers hold the same view. Its row lists share their unchanged rows with
// the view before it.
struct StagedView {
  std::uint64_t rev = 0;
  ViewRows<StagedRowView> staged;  // by key
  ViewRows<NewRow> inserts;
  ViewRows<RowKey> deletes;  // ascending
  SaveState save_state;
  bool can_undo = false;
  bool can_redo = false;
  SaveCounts counts;
  EditAccess access;
  bool outcome_unknown = false;
  bool schema_conflict = false;

  friend bool operator==(const StagedView&, const StagedView&) = default;
};

// The reply of a table edit command, with exactly the view's fields.
using TableChanges = StagedView;

// Most drafts the undo list keeps.
inline constexpr std::size_t max_undo_steps = 200;

StagedView compute_staged_view(const TableState& state, std::span<const TableColumn> columns);

// The view to show and whether it changed. A fresh view equal to the cached
// one keeps the cache and the revision; otherwise the revision rises by one
// and the fresh view becomes the cache. The fresh view is the last one with
// the rows the draft noted since patched in, so its cost follows what
// changed, not the draft's size. Under the state's lock.
std::pair<std::shared_ptr<const StagedView>, bool> current_view(TableState& state,
                                                                std::span<const TableColumn> columns);

// Records the draft as a new undo step when it differs from the undo base,
// and drops the clashes of rows no longer staged. Under the state's lock.
void push_undo_step(TableState& state);

TableChanges table_edit_reply(const StagedView& view);

struct CheckedCell {
  std::string column;
  Cell value;

  friend bool operator==(const CheckedCell&, const CheckedCell&) = default;
};

struct CellProblem {
  std::size_t column = 0;
  std::string message;

  friend bool operator==(const CellProblem&, const CellProblem&) = default;
};

// Clean (the checked cells of every cell that is not Default) or the
// problems, both in column order.
struct InsertCheck {
  std::vector<CheckedCell> cells;
  std::vector<CellProblem> problems;

  bool clean() const { return problems.empty(); }
};

InsertCheck check_insert_cell(std::span<const InsertCell> cells, std::span<const TableColumn> columns);

// A typed value checked for its column: the value to stage (null or text),
// or the refusal text.
struct NormalizedCell {
  Cell value;
  std::optional<std::string> refusal;

  bool refused() const { return refusal.has_value(); }
};
NormalizedCell normalize_cell_input(const TableColumn& column, std::string_view text, bool is_null);

}  // namespace vesk::engine
