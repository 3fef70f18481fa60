/*
 * Stages a batch of agent edits in an open table's draft, all or none; nothing here writes to the
 * database. The batch is checked first: its size, whether the table can be edited, and the length
 * of each key. The rows named by updates and deletes are then fetched and recorded in the table's
 * state. Last, one table command applies the edits in order and puts the draft back if one is
 * refused. The reply is how far the draft's counts grew, or the refusal as text.
 */
#include "engine/agents/agent_stage_edits.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/bridge/core_request.h"
#include "engine/sessions/core_requests.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/open_table_views.h"
#include "core/dialect/cell_texts.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// Keys sent in one page request; 250 distinct keys go out as requests of 100, 100 and 50.
constexpr std::size_t key_batch = 100;

std::string column_names(std::span<const TableColumn> columns) {
  std::vector<std::string_view> names;
  for (const auto& column : columns) names.push_back(column.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

// The refusal is put in a sentence that adds its own full stop. The result is a view into the
// given text, which must outlive it.
std::string_view without_full_stops(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// Null for an insert, which names no existing row. The pointer reaches into the edit, so it lasts
// only as long as that edit stays in place.
const RowKey* key_of(const StageEdit& edit) {
  if (const auto* update = std::get_if<agent_tool::UpdateEdit>(&edit)) return &update->key;
  if (const auto* removal = std::get_if<agent_tool::DeleteEdit>(&edit)) return &removal->key;
  return nullptr;
}

// One group per key: every key column equal to the key's value there.
core::TableFilter key_filter(std::span<const TableColumn> key_columns, std::span<const RowKey> keys) {
  core::TableFilter filter;
  for (const RowKey& key : keys) {
    std::vector<core::FilterCondition> group;
    for (std::size_t i = 0; i < key_columns.size(); ++i) {
      // `key[i]` is not bounds-checked, so each key must have as many parts as there are key
      // columns; stage_edits compares the lengths before it calls this.
      group.push_back(core::FilterCondition{base::SharedText(key_columns[i].name), base::SharedText(key[i]),
                                            core::FilterOp::KeyEquals});
    }
    filter.any_of.push_back(std::move(group));
  }
  return filter;
}

// One edit on the locked state; nothing when it was staged, else the refusal.
std::optional<std::string> apply_edit(TableEdit& edit, const StageEdit& one) {
  TableState& state = edit.state;
  if (const auto* insert = std::get_if<agent_tool::InsertEdit>(&one)) {
    if (state.add_row_refusal) return state.add_row_refusal;
    // A rollback in stage_edits does not turn this counter back, so a refused batch leaves a gap
    // and its ids are not given out again.
    const std::uint64_t id = ++state.next_new_row_id;
    // The row goes into the draft before its cells are set, because set_insert_cell is given only
    // the id to reach it. Columns the insert does not name keep the default cell.
    state.draft.inserts.push_back(NewRow{id, std::vector<InsertCell>(edit.columns.size())});
    for (const auto& [column, value] : insert->values) {
      InsertCell cell = value ? InsertCell::value(*value) : InsertCell::null_cell();
      // Returning here leaves a partly filled row in the draft; the caller has to restore the
      // draft on a refusal.
      if (auto refused = set_insert_cell(state, edit.engine_kind, edit.columns, id, column, std::move(cell))) return refused;
    }
    return std::nullopt;
  }
  if (const auto* update = std::get_if<agent_tool::UpdateEdit>(&one)) {
    return stage_cell_update(state, edit.engine_kind, edit.columns, update->key, update->column, update->value);
  }
  const auto& removal = std::get<agent_tool::DeleteEdit>(one);
  const RowKey keys[] = {removal.key};
  auto rows = collect_rows_to_delete(state, keys);
  if (auto* refusal = std::get_if<std::string>(&rows)) return std::move(*refusal);
  // Assigning by key means that a row already marked for deletion keeps one entry.
  for (auto& [key, values] : std::get<RowsToDelete>(rows)) state.draft.deletes[key] = std::move(values);
  return std::nullopt;
}

// The counts are unsigned, so a count that fell from 3 to 2 has to give 0 here rather than wrap to
// a huge number.
std::uint64_t grown(std::uint64_t after, std::uint64_t before) { return after > before ? after - before : 0; }

}  // namespace

std::vector<TableColumn> key_columns_in_order(std::span<const TableColumn> columns) {
  std::vector<TableColumn> keys;
  for (const auto& column : columns) {
    // Only columns with an ordinal get through, so the sort below can dereference it. Columns a
    // (ordinal 2), b (none) and c (ordinal 1) come out as c, a.
    if (column.pk_ordinal) keys.push_back(column);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const TableColumn& a, const TableColumn& b) { return *a.pk_ordinal < *b.pk_ordinal; });
  return keys;
}

// A key with the single part 7 reads as 7; one with the parts 7 and x reads as (7, x).
std::string key_text(std::span<const std::string> key) {
  if (key.size() == 1) return key.front();
  return fmt::format("({})", fmt::join(key, ", "));
}

base::Async<std::variant<StagedEditCounts, std::string>> stage_edits(EngineContext engine, std::uint64_t handle,
                                                                     core::TableRef table,
                                                                     std::vector<StageEdit> edits) {
  if (edits.empty()) co_return std::string("There are no edits to stage.");
  if (edits.size() > max_stage_edits) co_return fmt::format("Send at most {} edits at a time.", max_stage_edits);
  // The agent gives texts themselves; the rows and the draft hold a text
  // that begins with NUL in its marked form.
  for (StageEdit& edit : edits) {
    if (auto* insert = std::get_if<agent_tool::InsertEdit>(&edit)) {
      for (auto& [column, value] : insert->values) core::mark_nul_text(value);
    } else if (auto* update = std::get_if<agent_tool::UpdateEdit>(&edit)) {
      // Key parts are marked too, or a key that begins with NUL would not equal the one formed
      // from its fetched row.
      for (std::string& part : update->key) part = core::marked_text(std::move(part));
      core::mark_nul_text(update->value);
    } else if (auto* removal = std::get_if<agent_tool::DeleteEdit>(&edit)) {
      for (std::string& part : removal->key) part = core::marked_text(std::move(part));
    }
  }

  auto loading = load_table_structure(engine, handle, table.schema, table.name);
  auto structure = co_await std::move(loading);
  if (!structure) co_return structure.error().message;

  {
    const std::vector<TableColumn> columns = open_table_columns(*engine, handle, table.schema, table.name);
    auto state = table_state_get_or_open(*engine->tables, handle, table.schema, table.name);
    // The lock ends with this block, so it is not held across the co_await of the page requests
    // below.
    std::lock_guard guard(state->mutex);
    refresh_locked_state(*engine, handle, *state, columns);
    if (auto refused = check_table_editable(*state, columns)) co_return std::move(*refused);
  }

  const std::vector<TableColumn> structure_keys = key_columns_in_order(structure->columns);
  std::set<RowKey> keys;
  for (const StageEdit& edit : edits) {
    const RowKey* key = key_of(edit);
    if (!key) continue;
    if (key->size() != structure_keys.size()) {
      co_return fmt::format("The key of {} is ({}). Give one value for each, in that order.", table.name,
                            column_names(structure_keys));
    }
    // Several edits of one row need only one lookup, so duplicates fall away here.
    keys.insert(*key);
  }

  if (!keys.empty()) {
    auto open = copy_open_table(*engine, handle, table.schema, table.name);
    if (!open) co_return std::string(not_open_text);
    const std::vector<TableColumn> key_columns = key_columns_in_order(open->columns);
    if (key_columns.empty()) co_return std::string("This table has no primary key to find its rows by, so it is read only");
    for (const RowKey& key : keys) {
      // These columns come from the open table, not from the structure checked above, so the
      // length is compared again before key_filter indexes the parts.
      if (key.size() != key_columns.size()) {
        co_return fmt::format("The key {} does not match the key of {}.", key_text(key), table.name);
      }
    }

    // The batches are spans, which need contiguous storage; a set has none.
    const std::vector<RowKey> ordered(keys.begin(), keys.end());
    std::set<RowKey> found;
    for (std::size_t first = 0; first < ordered.size(); first += key_batch) {
      const std::span<const RowKey> batch(ordered.data() + first, std::min(key_batch, ordered.size() - first));
      const std::uint64_t seq = next_table_query_seq(*engine->tables, handle, table.schema, table.name);
      core::requests::FetchTablePage request{.connection = handle, .table = table, .columns = open->columns};
      request.page.filter = key_filter(key_columns, batch);
      // The filter covers the whole primary key, so each key matches at most one row and the batch
      // size is limit enough.
      request.page.limit = static_cast<std::uint32_t>(batch.size());
      auto asking = ask_core_for(*engine, std::move(request));
      auto page = co_await std::move(asking);
      if (!page) co_return page.error().message;
      for (const core::PageRow& row : page->rows) {
        // The keys are read before record_loaded_rows takes the rows by move. A row that yields no
        // key is still recorded but counts for no edit.
        RowKeyResult key = row_key_of(open->columns, row);
        if (auto* formed = std::get_if<RowKey>(&key)) found.insert(std::move(*formed));
      }
      record_loaded_rows(*engine, handle, table.schema, table.name, open->columns, std::move(page->rows), seq);
    }
    for (const RowKey& key : ordered) {
      // This compares the key's texts exactly: 07 is refused if the row's key is formed as 7.
      if (!found.contains(key)) co_return fmt::format("No row of {} has the key {}.", table.name, key_text(key));
    }
  }

  const OpenTableRef ref{handle, table.schema, table.name};
  // The counts cover the whole draft, including edits staged earlier, so the reply needs this
  // starting point to subtract.
  const SaveCounts before = table_state_view(*engine, ref).counts;
  bool changed = false;
  TableCommandResult result = run_table_command(
      *engine, TableCommand{handle, table.schema, table.name, true, true},
      [&](TableEdit& edit) -> std::optional<std::string> {
        // Both copies are taken before the first edit and restored together, so that a refusal
        // leaves neither changed.
        const TableDraft draft = edit.state.draft;
        const std::set<RowKey> edited = edit.state.edited_while_saving;
        for (std::size_t i = 0; i < edits.size(); ++i) {
          if (auto refused = apply_edit(edit, edits[i])) {
            edit.state.draft = draft;
            edit.state.edited_while_saving = edited;
            // With five edits and the third refused, `i` is 2, the text says Edit 3, and the first
            // two are already undone.
            return fmt::format("Edit {} failed: {}. Nothing was staged.", i + 1, without_full_stops(*refused));
          }
        }
        // Whole drafts are compared because the counts can miss a change: replacing a value that
        // was already staged alters the draft without making a count grow.
        changed = edit.state.draft != draft;
        return std::nullopt;
      });
  if (auto* refused = std::get_if<std::string>(&result)) co_return std::move(*refused);
  const SaveCounts& after = std::get<TableChanges>(result).counts;
  co_return StagedEditCounts{.updated = grown(after.updated, before.updated),
                             .inserted = grown(after.inserted, before.inserted),
                             .deleted = grown(after.deleted, before.deleted),
                             .draft_changed = changed};
}

}  // namespace vesk::engine
