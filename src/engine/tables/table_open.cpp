#include "engine/tables/table_open.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/bridge/core_request.h"
#include "core/catalog/table_structure.h"
#include "engine/sessions/core_requests.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/draft_replacement.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/pending_save.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"
#include "engine/catalog_views/table_structure_view.h"

namespace vesk::engine {

namespace {

void publish_view(const EngineState& engine, std::uint64_t handle, std::string_view schema, std::string_view name,
                  TableState& state, std::span<const TableColumn> columns) {
  auto [view, changed] = current_view(state, columns);
  (void)changed;
  publish_table_state(engine, TableViewChange{handle, table_key(handle, schema, name), view});
}

// Brings the table's kept draft back into an empty state, opening the table
// with the draft's own columns until the fresh ones are compared.
void restore_kept_draft(const EngineState& engine, std::uint64_t handle, const std::string& schema,
                        const std::string& name) {
  const std::optional<std::string> key = kept_draft_key(engine, handle, schema, name);
  if (!key) return;
  std::optional<KeptDraft> kept;
  {
    KeptDrafts& drafts = engine.tables->kept_drafts();
    std::lock_guard guard(drafts.mutex);
    auto found = drafts.map.find(*key);
    if (found == drafts.map.end()) return;
    kept = draft_from_kept(found->second);
  }
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, schema, name);
  {
    std::lock_guard guard(state->mutex);
    if (!state->draft.empty()) return;
  }
  OpenTableView opened;
  opened.columns = kept->columns;
  engine.tables->open_views().put(handle, schema, name, std::move(opened));

  std::lock_guard guard(state->mutex);
  // Staged work that arrived since the check wins over the kept copy.
  if (!state->draft.empty()) return;
  TableDraft draft = std::move(kept->draft);
  for (const NewRow& row : draft.inserts) state->next_new_row_id = std::max(state->next_new_row_id, row.id);
  refresh_locked_state(engine, handle, *state, kept->columns);
  state->kept = std::make_shared<TableDraft>(clone_draft(draft));
  state->kept_save_sent = kept->save_sent;
  retain_row_drafts(*state, std::move(draft));
  if (kept->save_sent && state->followed_saves.empty()) {
    // A save of this draft was out when the draft was last kept: the
    // database may hold some or all of it. Only rows read after this point
    // settle that.
    state->save_state = save_failure_from_error(save_interrupted_error());
    state->outcome_unknown = true;
    state->outcome_unknown_seq = state->query_seq;
  }
  // A save of the draft still out in this process shows as Saving (set as
  // the state opened), keeps the draft's mark and settles it when it ends.
  push_undo_step(*state);
  publish_view(engine, handle, schema, name, *state, kept->columns);
}

// The columns changed under an open view: a draft made against the old ones
// may no longer be saved.
void fence_changed_columns(const EngineState& engine, std::uint64_t handle, const std::string& schema,
                           const std::string& name, std::span<const TableColumn> old_columns) {
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, schema, name);
  std::lock_guard guard(state->mutex);
  refresh_locked_state(engine, handle, *state, old_columns);
  if (!state->draft.empty()) {
    state->schema_changed = true;
    state->structure_lock =
        core::VeskError::other(std::string(columns_changed_text)).with_hint(std::string(columns_changed_hint));
  }
  push_undo_step(*state);
  publish_view(engine, handle, schema, name, *state, old_columns);
}

}  // namespace

bool same_table_columns(std::span<const TableColumn> a, std::span<const TableColumn> b) {
  return std::ranges::equal(a, b, [](const TableColumn& x, const TableColumn& y) {
    return x.name == y.name && x.data_type == y.data_type && x.value_class == y.value_class &&
           x.nullable == y.nullable && x.generated == y.generated && x.pk_ordinal == y.pk_ordinal;
  });
}

base::Async<core::Result<OpenTableView>> load_table_structure(EngineContext engine, std::uint64_t handle,
                                                              std::string schema, std::string name) {
  core::requests::TableColumns read{.connection = handle, .table = {schema, name}};
  auto columns = co_await ask_core_for(*engine, std::move(read));
  if (!columns) co_return std::unexpected(std::move(columns.error()));

  OpenTableViews& views = engine->tables->open_views();
  if (!views.contains(handle, schema, name)) restore_kept_draft(*engine, handle, schema, name);
  if (auto open = views.copy(handle, schema, name); open && !same_table_columns(open->columns, *columns)) {
    fence_changed_columns(*engine, handle, schema, name, open->columns);
  }

  OpenTableView view;
  view.columns = std::move(*columns);
  core::requests::CountRows count{.connection = handle, .table = {schema, name}, .columns = view.columns};
  if (auto counted = co_await ask_core_for(*engine, std::move(count)); counted && *counted >= 0) {
    view.row_count = static_cast<std::uint64_t>(*counted);
  }
  const bool has_enum = std::ranges::any_of(
      view.columns, [](const TableColumn& c) { return c.value_class == core::ValueClass::Enum; });
  if (has_enum) {
    core::requests::EnumLabels labels{.connection = handle, .table = {schema, name}};
    if (auto read_labels = co_await ask_core_for(*engine, std::move(labels))) view.enum_values = std::move(*read_labels);
  }
  core::TableRef table{schema, name};
  if (auto detailed = co_await fetch_structure_from_worker(engine, handle, std::move(table))) {
    for (const core::StructureColumn& column : (*detailed)->columns) {
      if (auto fill = insert_fill_from_default(column)) view.fills.insert_or_assign(column.name, std::move(*fill));
    }
  }
  view.structure = views.put(handle, schema, name, view);
  note_table_row_count(engine, handle, schema, name, view.row_count);
  co_return view;
}

}  // namespace vesk::engine
