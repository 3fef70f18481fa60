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

StagedRowView staged_row_view(const TableState& state, std::span<const TableColumn> columns, const RowKey& key,
                              const StagedRow& row) {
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
  return entry;
}

// The view's new rows and the count of those ready to save.
void fill_inserts(StagedView& view, std::span<const NewRow> inserts, std::span<const TableColumn> columns) {
  view.inserts = {};
  view.counts.inserted = 0;
  for (const NewRow& row : inserts) {
    view.inserts.push_back(row);
    if (check_insert_cell(row.cells, columns).clean()) ++view.counts.inserted;
  }
}

// Everything of a view but its row lists and counts.
void fill_view_state(StagedView& view, const TableState& state, std::span<const TableColumn> columns) {
  view.save_state = state.save_state;
  view.access = table_read_only_reason(state, columns);
  view.rev = state.revision.load();
  view.outcome_unknown = state.outcome_unknown;
  view.schema_conflict = state.schema_changed;
  view.can_undo = !state.undo.empty();
  view.can_redo = !state.redo.empty();
}

bool same_view_state(const StagedView& a, const StagedView& b) {
  return a.rev == b.rev && a.save_state == b.save_state && a.can_undo == b.can_undo && a.can_redo == b.can_redo &&
         a.counts == b.counts && a.access == b.access && a.outcome_unknown == b.outcome_unknown &&
         a.schema_conflict == b.schema_conflict;
}

std::vector<RowKey> sorted_keys(std::vector<RowKey> keys) {
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

const RowKey& key_of_row(const StagedRowView& row) { return row.key; }
const RowKey& key_itself(const RowKey& key) { return key; }

template <class T, class P>
bool rows_hold(const ViewRows<T>& rows, const RowKey& key, P projection) {
  const std::size_t at = rows.lower_bound(key, projection);
  return at < rows.size() && projection(rows[at]) == key;
}

// Brings `view`, made from the state when the draft stamp was `since`, up
// to the state on the keys noted since. False when the draft cannot name
// them; `rows_changed` tells whether a row list changed.
bool patch_view(StagedView& view, const TableState& state, std::span<const TableColumn> columns,
                std::uint64_t since, bool& rows_changed) {
  std::optional<std::vector<RowKey>> updates = state.draft.updates.noted_since(since);
  std::optional<std::vector<RowKey>> deletes = state.draft.deletes.noted_since(since);
  std::optional<std::vector<RowKey>> clashes = state.clashes.noted_since(since);
  if (!updates || !deletes || !clashes) return false;
  const TableDraft& draft = state.draft;

  // Each noted key once, in key order, with what it needs: its count (an
  // update or a deletion changed) and its staged row (an update or a clash
  // changed). A key that needs both is looked up once for both.
  constexpr std::uint8_t recount = 1;
  constexpr std::uint8_t restage = 2;
  std::vector<std::pair<RowKey, std::uint8_t>> noted;
  noted.reserve(updates->size() + deletes->size() + clashes->size());
  for (RowKey& key : *updates) noted.emplace_back(std::move(key), recount | restage);
  for (const RowKey& key : *deletes) noted.emplace_back(key, recount);
  for (RowKey& key : *clashes) noted.emplace_back(std::move(key), restage);
  std::ranges::sort(noted);
  for (std::size_t i = 0; i < noted.size();) {
    const RowKey& key = noted[i].first;
    std::uint8_t needs = 0;
    for (; i < noted.size() && noted[i].first == key; ++i) needs |= noted[i].second;

    const std::size_t at = view.staged.lower_bound(key, key_of_row);
    const bool shown = at < view.staged.size() && view.staged[at].key == key;
    auto row = draft.updates.find(key);
    if (needs & recount) {
      // A staged update counts unless its row is marked for deletion.
      const bool before = shown && !rows_hold(view.deletes, key, key_itself);
      const bool after = row != draft.updates.end() && !draft.deletes.contains(key);
      view.counts.updated = view.counts.updated - (before ? 1 : 0) + (after ? 1 : 0);
    }
    if (!(needs & restage)) continue;
    if (row == draft.updates.end()) {
      if (shown) {
        view.staged.erase(at);
        rows_changed = true;
      }
      continue;
    }
    StagedRowView entry = staged_row_view(state, columns, key, row->second);
    if (!shown) {
      view.staged.insert(at, std::move(entry));
      rows_changed = true;
    } else if (!(view.staged[at] == entry)) {
      view.staged.replace(at, std::move(entry));
      rows_changed = true;
    }
  }

  for (const RowKey& key : sorted_keys(std::move(*deletes))) {
    const std::size_t at = view.deletes.lower_bound(key, key_itself);
    const bool shown = at < view.deletes.size() && view.deletes[at] == key;
    if (draft.deletes.contains(key) == shown) continue;
    if (shown) {
      view.deletes.erase(at);
    } else {
      view.deletes.insert(at, key);
    }
    rows_changed = true;
  }
  view.counts.deleted = draft.deletes.size();

  // New rows are an ordered list without keys: compared whole, copied only
  // when they changed.
  if (!(view.inserts == draft.inserts)) {
    fill_inserts(view, draft.inserts, columns);
    rows_changed = true;
  }
  fill_view_state(view, state, columns);
  return true;
}

}  // namespace

StagedView compute_staged_view(const TableState& state, std::span<const TableColumn> columns) {
  StagedView view;
  const TableDraft& draft = state.draft;
  for (const auto& [key, row] : draft.updates) view.staged.push_back(staged_row_view(state, columns, key, row));
  if (draft.deletes.empty()) {
    view.counts.updated = draft.updates.size();
  } else {
    for (const auto& [key, row] : draft.updates) {
      if (!draft.deletes.contains(key)) ++view.counts.updated;
    }
  }
  fill_inserts(view, draft.inserts, columns);
  for (const auto& [key, row] : draft.deletes) view.deletes.push_back(key);
  view.counts.deleted = draft.deletes.size();
  fill_view_state(view, state, columns);
  return view;
}

std::pair<std::shared_ptr<const StagedView>, bool> current_view(TableState& state,
                                                                std::span<const TableColumn> columns) {
  const bool same_columns = std::ranges::equal(state.view_columns, columns);
  const bool patchable = state.view_base && state.cached_view == state.view_base && same_columns;
  // Held by nothing but the state (as its cache and its base), the view can
  // change where it is without anyone seeing it: its row lists then change
  // their own nodes instead of copying those on the way down to each changed
  // row, and no old view is freed.
  if (patchable && state.view_base.use_count() == 2) {
    StagedView& view = *state.view_base;
    // Everything but the row lists, to tell whether the view changed; the
    // lists are let go at once so that the patch finds their nodes unshared.
    StagedView was = view;
    was.staged = {};
    was.inserts = {};
    was.deletes = {};
    bool rows_changed = false;
    if (patch_view(view, state, columns, state.view_caught_up, rows_changed)) {
      state.view_caught_up = draft_stamp_now();
      const bool changed = rows_changed || !same_view_state(view, was);
      if (changed) {
        view.rev = state.revision.load() + 1;
        state.revision = view.rev;
      }
      return {state.cached_view, changed};
    }
  }
  std::optional<StagedView> fresh;
  bool unchanged = false;
  if (patchable) {
    fresh = *state.cached_view;
    bool rows_changed = false;
    if (patch_view(*fresh, state, columns, state.view_caught_up, rows_changed)) {
      unchanged = !rows_changed && same_view_state(*fresh, *state.cached_view);
    } else {
      fresh.reset();
    }
  }
  if (!fresh) {
    fresh = compute_staged_view(state, columns);
    unchanged = state.cached_view && *state.cached_view == *fresh;
  }
  state.view_caught_up = draft_stamp_now();
  if (!same_columns) state.view_columns.assign(columns.begin(), columns.end());
  if (!unchanged) {
    fresh->rev = state.revision.load() + 1;
    state.revision = fresh->rev;
  }
  // An equal view made elsewhere is replaced too, by one this function can
  // patch next time; the revision stays.
  if (!unchanged || state.cached_view != state.view_base) {
    state.view_base = std::make_shared<StagedView>(std::move(*fresh));
    state.cached_view = state.view_base;
  }
  return {state.cached_view, !unchanged};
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
      // Clashes are few where updates may be many: asked first.
      if (state.clashes.contains(key) && !state.draft.updates.contains(key)) state.clashes.erase(key);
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
        NormalizedCell checked = normalize_cell_input(column, cell.text, false);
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

NormalizedCell normalize_cell_input(const TableColumn& column, std::string_view text, bool is_null) {
  const ValueKind kind = column.value_class;
  const std::string_view trimmed = base::trim_white_space(text);
  const bool null_value = is_null || (kind != ValueKind::Text && (trimmed.empty() || equals_null_word(trimmed)));
  if (null_value) {
    if (column.nullable) return {};
    return {std::nullopt, "This field needs a value"};
  }
  if (auto refusal = core::validate_column_input(column, text)) {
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
