#include "engine/tables/staged_view.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/text/white_space.h"
#include "core/dialect/cell_checks.h"
#include "core/sql/sql_words.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {

namespace {

bool equals_null_word(std::string_view text) { return core::ascii_iequals(text, "null"); }

}  // namespace

StagedView compute_staged_view(const TableState& state, std::span<const TableColumn> columns) {
  StagedView view;
  const TableDraft& draft = state.draft;
  view.staged.reserve(draft.updates.size());
  for (const auto& [key, row] : draft.updates) {
    StagedRowView entry;
    entry.key = key;
    entry.values = row.values;
    entry.dirty = changed_columns_of_row(row);
    if (auto clashes = state.clashes.find(key); clashes != state.clashes.end()) {
      for (const ClashEntry& clash : clashes->second) {
        entry.clashes.push_back(ClashView{
            clash.column < columns.size() ? columns[clash.column].name : std::to_string(clash.column), clash.theirs});
      }
    }
    view.staged.push_back(std::move(entry));
  }
  if (draft.deletes.empty()) {
    view.counts.updated = draft.updates.size();
  } else {
    for (const auto& [key, row] : draft.updates) {
      if (!draft.deletes.contains(key)) ++view.counts.updated;
    }
  }
  view.inserts = draft.inserts;
  for (const NewRow& row : draft.inserts) {
    if (check_insert_cell(row.cells, columns).clean()) ++view.counts.inserted;
  }
  view.deletes.reserve(draft.deletes.size());
  for (const auto& [key, row] : draft.deletes) view.deletes.push_back(key);
  view.counts.deleted = draft.deletes.size();
  view.save_state = state.save_state;
  view.access = table_read_only_reason(state, columns);
  view.rev = state.revision.load();
  view.outcome_unknown = state.outcome_unknown;
  view.schema_conflict = state.schema_changed;
  view.can_undo = !state.undo.empty();
  view.can_redo = !state.redo.empty();
  return view;
}

std::pair<std::shared_ptr<const StagedView>, bool> current_view(TableState& state,
                                                                std::span<const TableColumn> columns) {
  StagedView fresh = compute_staged_view(state, columns);
  if (state.cached_view && *state.cached_view == fresh) return {state.cached_view, false};
  fresh.rev = state.revision.load() + 1;
  state.revision = fresh.rev;
  state.cached_view = std::make_shared<const StagedView>(std::move(fresh));
  return {state.cached_view, true};
}

void push_undo_step(TableState& state) {
  const std::uint64_t since = state.undo_caught_up;
  DraftStep step = advance_undo_base(state.undo_base, state.draft, since);
  if (!step.empty()) {
    if (state.undo.size() >= max_undo_steps) state.undo.pop_front();
    state.undo.push_back(std::move(step));
    state.redo.clear();
  }
  // Clashes belong to staged updates only. A clash can outlive its update
  // only where one of the two changed, so the noted keys are enough.
  std::optional<std::vector<RowKey>> updates = state.draft.updates.noted_since(since);
  std::optional<std::vector<RowKey>> clashes = state.clashes.noted_since(since);
  if (updates && clashes) {
    updates->insert(updates->end(), clashes->begin(), clashes->end());
    for (const RowKey& key : *updates) {
      if (!state.draft.updates.contains(key) && state.clashes.contains(key)) state.clashes.erase(key);
    }
  } else {
    state.clashes.erase_if([&](const auto& entry) { return !state.draft.updates.contains(entry.first); });
  }
  state.undo_caught_up = draft_stamp_now();
}

TableChanges table_edit_reply(const StagedView& view) { return view; }

InsertCheck check_insert_cell(std::span<const InsertCell> cells, std::span<const TableColumn> columns) {
  InsertCheck check;
  const std::size_t count = std::min(cells.size(), columns.size());
  for (std::size_t j = 0; j < count; ++j) {
    const InsertCell& cell = cells[j];
    const TableColumn& column = columns[j];
    if (column.generated && cell.kind != InsertCell::Kind::Default) {
      check.problems.push_back({j, std::string(generated_text)});
      continue;
    }
    switch (cell.kind) {
      case InsertCell::Kind::Default: break;
      case InsertCell::Kind::Null:
        if (!column.nullable) {
          check.problems.push_back({j, "This field needs a value"});
        } else {
          check.cells.push_back({column.name, std::nullopt});
        }
        break;
      case InsertCell::Kind::Value: {
        if (column.value_class != ValueKind::Text && base::trim_white_space(cell.text).empty()) {
          check.problems.push_back({j, "Type a value, or choose Default or NULL"});
          break;
        }
        NormalizedCell checked = normalize_cell_input(column.nullable, column.value_class, cell.text, false);
        if (checked.refused()) {
          check.problems.push_back({j, std::move(*checked.refusal)});
        } else {
          check.cells.push_back({column.name, std::move(checked.value)});
        }
        break;
      }
    }
  }
  if (!check.problems.empty()) check.cells.clear();
  return check;
}

NormalizedCell normalize_cell_input(bool nullable, ValueKind kind, std::string_view text, bool is_null) {
  const std::string_view trimmed = base::trim_white_space(text);
  const bool null_value = is_null || (kind != ValueKind::Text && (trimmed.empty() || equals_null_word(trimmed)));
  if (null_value) {
    if (nullable) return {};
    return {std::nullopt, "This field needs a value"};
  }
  if (auto refusal = core::validate_cell_input(nullable, kind, std::string(text))) {
    return {std::nullopt, std::string(*refusal)};
  }
  switch (kind) {
    case ValueKind::Integer:
    case ValueKind::Numeric:
    case ValueKind::Uuid: return {std::string(trimmed), std::nullopt};
    case ValueKind::Bool: {
      const std::string word = core::ascii_lower(trimmed);
      const bool yes = word == "1" || word == "t" || word == "y" || word == "on" || word == "yes" || word == "true";
      return {std::string(yes ? "true" : "false"), std::nullopt};
    }
    default: return {std::string(text), std::nullopt};
  }
}

}  // namespace vesk::engine
