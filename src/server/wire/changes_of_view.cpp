/*
 * Turns the engine's view of a table's staged work into the record sent on the wire.
 * changes_of_view copies the lists in the order the view holds them and passes cells, save state
 * and access to one small converter each. The view is only read, and the result holds its own
 * lists.
 */
#include "server/wire/changes_of_view.h"

#include <utility>
#include <variant>

namespace vesk::server {

namespace {

// The cell's text is used only for Kind::Value; for Default and Null it is ignored, whatever it
// holds.
params::InsertCellDto insert_cell_dto(const engine::InsertCell& cell) {
  switch (cell.kind) {
    case engine::InsertCell::Kind::Default:
      return params::insert_cell::Default{};
    case engine::InsertCell::Kind::Null:
      return params::insert_cell::Null{};
    case engine::InsertCell::Kind::Value:
      break;
  }
  return params::insert_cell::Value{params::Text(cell.text)};
}

// Visit has one overload per alternative and no catch-all, so a new engine save state will not
// compile until it is given a wire form.
SaveStateDto save_state_dto(const engine::SaveState& state) {
  struct Visit {
    SaveStateDto operator()(const engine::save_states::Idle&) const { return save_state::Idle{}; }
    SaveStateDto operator()(const engine::save_states::Saving&) const { return save_state::Saving{}; }
    SaveStateDto operator()(const engine::save_states::Saved& saved) const {
      return save_state::Saved{saved.counts.updated, saved.counts.inserted, saved.counts.deleted};
    }
    SaveStateDto operator()(const engine::save_states::Failed& failed) const {
      return save_state::Failed{failed.kind, failed.message, failed.hint, failed.detail};
    }
  };
  return std::visit(Visit{}, state);
}

// Only the read-only form carries a reason. It is also the result after the switch, so a form
// without a case of its own would come out as read-only, never as editable.
TableAccessDto access_dto(const engine::EditAccess& access) {
  switch (access.form) {
    case engine::EditAccess::Form::Editable:
      return TableAccessDto::writable();
    case engine::EditAccess::Form::Locked:
      return TableAccessDto::locked();
    case engine::EditAccess::Form::Unavailable:
      return TableAccessDto::unavailable();
    case engine::EditAccess::Form::ReadOnly:
      break;
  }
  return TableAccessDto::read_only(access.reason);
}

}  // namespace

ChangesDto changes_of_view(const engine::StagedView& view) {
  ChangesDto dto;
  dto.rev = view.rev;
  dto.staged.reserve(view.staged.size());
  for (const engine::StagedRowView& row : view.staged) {
    // dirty is filled from an iterator range, so the view's container need not be a vector.
    // Clashes start empty and are added below.
    StagedRowDto staged{row.key, row.values, {row.dirty.begin(), row.dirty.end()}, {}};
    for (const engine::ClashView& clash : row.clashes) staged.clashes.push_back({clash.column, clash.theirs});
    dto.staged.push_back(std::move(staged));
  }
  dto.inserts.reserve(view.inserts.size());
  for (const engine::NewRow& row : view.inserts) {
    InsertRowDto insert{row.id, {}};
    insert.cells.reserve(row.cells.size());
    for (const engine::InsertCell& cell : row.cells) insert.cells.push_back(insert_cell_dto(cell));
    dto.inserts.push_back(std::move(insert));
  }
  dto.deletes.reserve(view.deletes.size());
  for (const engine::RowKey& key : view.deletes) dto.deletes.push_back(DeletedRowDto{key});
  dto.save_state = save_state_dto(view.save_state);
  dto.can_undo = view.can_undo;
  dto.can_redo = view.can_redo;
  // The values are matched by position, so updated, inserted, deleted must keep the order in which
  // SaveCountsDto declares them.
  dto.counts = SaveCountsDto{view.counts.updated, view.counts.inserted, view.counts.deleted};
  dto.access = access_dto(view.access);
  dto.outcome_unknown = view.outcome_unknown;
  dto.schema_conflict = view.schema_conflict;
  return dto;
}

}  // namespace vesk::server
