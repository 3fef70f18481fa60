#include "engine/tables/command_frame.h"

#include <algorithm>

#include "engine/sessions/sessions_registry.h"
#include "engine/state/engine_state.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

void refresh_locked_state(const EngineState& engine, std::uint64_t handle, TableState& state,
                          std::span<const TableColumn> columns) {
  auto [access, failure] = read_edit_access(engine, handle);
  state.connection_access = std::move(access);
  state.unlock_failure = std::move(failure);
  if (!state.cached_view) state.cached_view = std::make_shared<const StagedView>(compute_staged_view(state, columns));
}

std::shared_ptr<const StagedView> finish_table_frame(const EngineState& engine, std::uint64_t handle,
                                                     std::string_view schema, std::string_view name,
                                                     TableState& state, std::span<const TableColumn> columns) {
  push_undo_step(state);
  // A save that was sent and has not answered, or answered without a known
  // outcome, is kept with the draft: should the process end now, the draft
  // must not come back as plain unsaved work that a second save applies
  // again. The Saving state is set before the request leaves, and the save
  // goes out only once the mark is on disk.
  const bool save_sent = is_saving(state.save_state) || state.outcome_unknown;
  const DraftDifference unkept = draft_difference(*state.kept, state.draft, state.kept_caught_up);
  if (unkept.empty() && save_sent == state.kept_save_sent) {
    state.kept_caught_up = draft_stamp_now();
  } else if (KeptWrite written = keep_table_draft(engine, handle, schema, name, columns, state.draft, save_sent)) {
    if (unkept.empty()) {
      // Only the mark changed.
    } else if (state.kept.use_count() > 1) {
      // A save holds the kept copy as what it sent.
      state.kept = std::make_shared<TableDraft>(clone_draft(state.draft));
    } else {
      copy_draft_entries(*state.kept, state.draft, unkept);
    }
    state.kept_save_sent = save_sent;
    state.kept_caught_up = draft_stamp_now();
    state.kept_write_error.reset();
  } else {
    // The kept copy stays old, so the next command tries again.
    state.kept_write_error = std::move(written.error);
  }
  auto [view, changed] = current_view(state, columns);
  const std::uint64_t read = std::min({state.undo_caught_up, state.kept_caught_up, state.view_caught_up});
  state.draft.updates.forget_notes_through(read);
  state.draft.deletes.forget_notes_through(read);
  state.clashes.forget_notes_through(read);
  if (changed) publish_table_state(engine, TableViewChange{handle, table_key(handle, schema, name), view});
  return view;
}

TableCommandResult run_table_command(const EngineState& engine, const TableCommand& command,
                                     const TableChangeStep& change) {
  std::vector<TableColumn> columns;
  core::EngineKind engine_kind = core::EngineKind::Postgres;
  if (command.needs_open_table) {
    EditTargetResult target = open_table_for_edit(engine, command.handle, command.schema, command.name);
    if (auto* refusal = std::get_if<std::string>(&target)) return std::move(*refusal);
    auto& found = std::get<EditTarget>(target);
    engine_kind = found.engine;
    columns = std::move(found.columns);
  } else {
    columns = open_table_columns(engine, command.handle, command.schema, command.name);
    engine_kind = engine.sessions->handle_kind(command.handle).value_or(core::EngineKind::Postgres);
  }

  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, command.handle, command.schema,
                                                              command.name);
  std::optional<std::string> refusal;
  std::shared_ptr<const StagedView> view;
  {
    std::lock_guard guard(state->mutex);
    refresh_locked_state(engine, command.handle, *state, columns);
    if (command.needs_write_access) refusal = check_table_editable(*state, columns);
    if (!refusal) {
      TableEdit edit{*state, columns, engine_kind};
      refusal = change(edit);
      if (!refusal && !is_saving(state->save_state)) state->save_state = save_states::Idle{};
    }
    view = finish_table_frame(engine, command.handle, command.schema, command.name, *state, columns);
  }
  if (refusal) return std::move(*refusal);
  return table_edit_reply(*view);
}

}  // namespace vesk::engine
