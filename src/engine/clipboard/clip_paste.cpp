/*
 * Turns clipboard text into staged work in a table's draft, either as new rows or as updates to
 * loaded cells. Both pastes pick a format for the text, then hand a staging callback to
 * run_table_command; the callback gives back a refusal message, or nothing on success. New rows
 * are built aside and appended once all of them pass, while cell updates are staged row by row and
 * put back on a refusal. The inspection does the same parsing and column matching but stages
 * nothing.
 */
#include "engine/clipboard/clip_paste.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "core/dialect/cut_value_text.h"
#include "engine/clipboard/clip_text.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {

namespace {

constexpr std::string_view nothing_to_paste_text = "There is nothing to paste";
constexpr std::string_view past_last_column_text = "There are more values than columns to the right";
// A preview pasted and saved would replace the whole value by it.
constexpr std::string_view preview_text =
    "This is the shortened preview of a longer value, not the value itself. Copy the rows again to paste it whole";

bool is_preview(const Cell& value) { return value && core::is_value_preview_text(*value); }

TableCommand paste_command(const OpenTableRef& table) { return {table.handle, table.schema, table.name, true, true}; }

// Callers pass numbers that count from one: the row's place in the pasted text, header included,
// for new rows, and the grid position for cells.
std::string row_prefix(std::uint64_t row) { return "Row " + std::to_string(row); }

std::string only_rows_follow(std::size_t count) {
  return "Only " + std::to_string(count) + " loaded rows follow the selected one";
}

// An edited query result refuses some columns whatever the table allows.
std::optional<std::string> column_refusal(const TableState& state, std::size_t column) {
  // The list may be shorter than the table; a column past its end has no refusal.
  if (column < state.column_refusals.size()) return state.column_refusals[column];
  return std::nullopt;
}

// Touches the draft only in its last loop, after every row has passed, so a refusal at any earlier
// point needs no rollback.
std::optional<std::string> stage_pasted_rows(TableEdit& edit, std::string_view text, std::uint64_t start,
                                             const ClipFormat& format, bool places_hold) {
  TableState& state = edit.state;
  const std::span<const TableColumn> columns = edit.columns;
  if (state.add_row_refusal) return state.add_row_refusal;
  if (text.empty()) return std::string(nothing_to_paste_text);
  // A start equal to the column count gets through. Only a header can then succeed, because it
  // aims by name and ignores the start.
  if (start > columns.size()) return std::string(past_last_column_text);
  auto parsed = parse_clipboard_text(text, format);
  if (auto* message = std::get_if<std::string>(&parsed)) return std::move(*message);
  ClipRows rows = std::move(std::get<ClipRows>(parsed));

  // The row id is refused before anything else about the rows: whatever the
  // first line turns out to be, it may not aim at that column.
  if (!rows.empty()) {
    const std::vector<std::string> first = first_row_texts(rows.front());
    std::vector<std::size_t> targets;
    auto mapped = map_paste_columns(columns, first, start);
    if (auto* found = std::get_if<PasteColumns>(&mapped); found && found->header) {
      targets = found->columns;
    } else {
      // Reached for plain values and also when the mapping failed. The targets are then taken by
      // place and cut off at the last column, so a first row that is too wide is still checked for
      // the row id.
      for (std::size_t i = start; i < columns.size() && i - start < first.size(); ++i) targets.push_back(i);
    }
    for (const std::size_t target : targets) {
      if (columns[target].data_type == "ROWID") {
        return "Row 1, " + columns[target].name + ": The row id is set by the database";
      }
    }
  }
  // Text that isn't empty can still hold no rows: a lone carriage return is stripped and leaves
  // nothing.
  if (rows.empty()) return std::string("Paste at least one row");
  auto mapped = map_paste_columns(columns, first_row_texts(rows.front()), start);
  if (auto* message = std::get_if<std::string>(&mapped)) return std::move(*message);
  const PasteColumns targets = std::move(std::get<PasteColumns>(mapped));
  if (!targets.header && !places_hold) return std::string(schema_changed_text);
  std::size_t skip = 0;
  if (targets.header) {
    skip = 1;
    if (rows.size() == 1) return std::string("Paste at least one row under the header");
  }

  std::vector<NewRow> staged;
  staged.reserve(rows.size() - skip);
  for (std::size_t i = skip; i < rows.size(); ++i) {
    // Counts the header too, so the first row under a header is reported as row 2.
    const std::size_t r = i + 1;
    RowValues& values = rows[i];
    if (values.size() != targets.columns.size()) {
      return row_prefix(r) + " has " + std::to_string(values.size()) + " values; expected " +
             std::to_string(targets.columns.size());
    }
    // One cell for each table column, in table order; columns the paste doesn't aim at keep a
    // default InsertCell.
    std::vector<InsertCell> cells(columns.size());
    for (std::size_t j = 0; j < values.size(); ++j) {
      const std::size_t target = targets.columns[j];
      // A value aimed at a generated column is dropped without a message, ahead of the checks
      // below, so rows copied with such a column can still be pasted.
      if (columns[target].generated) continue;
      if (auto refusal = column_refusal(state, target)) {
        return row_prefix(r) + ": " + columns[target].name + ": " + *refusal;
      }
      if (is_preview(values[j])) return row_prefix(r) + ": " + columns[target].name + ": " + std::string(preview_text);
      cells[target] = values[j] ? InsertCell::value(std::move(*values[j])) : InsertCell::null_cell();
    }
    // Runs on the whole row once its cells are placed, so the message can list all the problems
    // found in that row. Later rows are not looked at.
    const InsertCheck check = check_insert_cell(cells, columns);
    if (!check.clean()) {
      std::string message = row_prefix(r) + ": ";
      for (std::size_t p = 0; p < check.problems.size(); ++p) {
        if (p > 0) message += "; ";
        const CellProblem& problem = check.problems[p];
        message += columns[problem.column].name + ": " + problem.message;
      }
      return message;
    }
    // The id 0 is a placeholder. Real ids are given out below, so a refused paste uses none up.
    staged.push_back(NewRow{0, std::move(cells)});
  }
  for (NewRow& row : staged) {
    // The counter holds the last id given out: if it stands at 4, the first pasted row gets 5.
    row.id = ++state.next_new_row_id;
    state.draft.inserts.push_back(std::move(row));
  }
  return std::nullopt;
}

// The block grown over the selection when it fits a whole number of times.
// The selection's width was checked against the columns to the right, so
// the grown block is never larger than the rows and columns it lands on.
void repeat_block(ClipRows& block, const PasteAnchor& anchor) {
  const std::size_t p = block.size();
  if (p == 0) return;
  const std::size_t w = block.front().size();
  if (w == 0) return;
  // A block with rows of different widths has no single width to repeat, so it is left as it is.
  if (!std::ranges::all_of(block, [w](const RowValues& row) { return row.size() == w; })) return;
  // Both directions must divide evenly. A block of 1 row by 2 columns fills a selection of 3 by 4,
  // but a block of 2 rows over 3 selected rows is pasted once, unrepeated.
  if (anchor.rows % p != 0 || anchor.cols % w != 0) return;
  // Also stops an empty selection, whose zero sizes pass the remainder test above.
  if (p * w >= anchor.rows * anchor.cols) return;
  ClipRows grown;
  grown.reserve(anchor.rows);
  for (std::size_t i = 0; i < anchor.rows; ++i) {
    RowValues row;
    row.reserve(anchor.cols);
    // The remainders wrap the source position: with a 1 by 2 block, cell (2, 3) of the grown block
    // comes from cell (0, 1).
    for (std::size_t j = 0; j < anchor.cols; ++j) row.push_back(block[i % p][j % w]);
    grown.push_back(std::move(row));
  }
  block = std::move(grown);
}

std::optional<std::string> stage_pasted_cells(TableEdit& edit, std::string_view text, const PasteAnchor& anchor,
                                              const ClipFormat& format) {
  TableState& state = edit.state;
  const std::span<const TableColumn> columns = edit.columns;
  if (text.empty()) return std::string(nothing_to_paste_text);
  // Together with the column check below, this bounds what repeat_block may allocate.
  if (anchor.rows > anchor.row_keys.size()) return only_rows_follow(anchor.row_keys.size());
  auto parsed = parse_clipboard_text(text, format);
  if (auto* message = std::get_if<std::string>(&parsed)) return std::move(*message);
  ClipRows block = std::move(std::get<ClipRows>(parsed));
  // Checked before the block grows, so a huge selection width costs nothing.
  if (anchor.cols > 0 && (anchor.col >= columns.size() || anchor.cols > columns.size() - anchor.col)) {
    return std::string(past_last_column_text);
  }
  repeat_block(block, anchor);
  if (block.empty()) return std::string(nothing_to_paste_text);
  if (anchor.row_keys.empty()) return std::string("Select a cell to paste into");

  // All or nothing: a refusal puts back the rows staged before it.
  DraftUpdates& updates = state.draft.updates;
  UpdatesRollback rollback(updates);
  // Every refusal from here on must go through this, or rows staged earlier in the loop would stay
  // in the draft.
  auto refuse = [&](std::string text) -> std::optional<std::string> {
    rollback.restore();
    return text;
  };
  for (std::size_t i = 0; i < block.size(); ++i) {
    // The anchor's grid position counts from zero: with first_row at 9, the first pasted row is
    // reported as row 10.
    const std::uint64_t n = anchor.first_row + i + 1;
    // The block may be taller than the selection, so running out of loaded rows is checked here as
    // well.
    if (i == anchor.row_keys.size()) return refuse(only_rows_follow(i));
    const RowKey& key = anchor.row_keys[i];
    // Saved before the row is staged, so that a restore has its earlier state.
    rollback.save(key);
    // A row already staged supplies the original it was staged with; otherwise the loaded values
    // serve. It is a copy, so it doesn't depend on the map entry while the map is being changed.
    std::optional<RowValues> original;
    const DraftUpdates& staged_updates = updates;
    if (auto staged = staged_updates.find(key); staged != staged_updates.end()) {
      original = staged->second.original;
    } else if (auto loaded = state.loaded_rows.find(key); loaded != state.loaded_rows.end()) {
      original = loaded->second.values;
    }
    if (!original) return refuse(row_prefix(n) + ": " + std::string(row_not_loaded_text));
    // The original is indexed by table column below, so the two widths must agree.
    if (original->size() != columns.size()) return refuse(row_prefix(n) + ": " + std::string(row_mismatch_text));
    // Starts from the row with its staged edits, so columns outside the block keep them.
    RowValues current = row_values_with_staged(updates, columns, *original);
    for (std::size_t j = 0; j < block[i].size(); ++j) {
      // Needed besides the selection check, because the block can be wider than the selection.
      // Rows may also differ in width, so each cell is tested.
      if (anchor.col >= columns.size() || j >= columns.size() - anchor.col) {
        return refuse(row_prefix(n) + ": " + std::string(past_last_column_text));
      }
      const std::size_t c = anchor.col + j;
      const TableColumn& column = columns[c];
      if (auto refusal = column_refusal(state, c)) return refuse(row_prefix(n) + ", " + column.name + ": " + *refusal);
      // Judged by the cell's original value, not by the pasted or staged one.
      if (auto refusal = cell_edit_refusal(edit.engine_kind, column, (*original)[c])) {
        return refuse(row_prefix(n) + ", " + column.name + ": " + std::string(*refusal));
      }
      const Cell& value = block[i][j];
      if (is_preview(value)) return refuse(row_prefix(n) + ", " + column.name + ": " + std::string(preview_text));
      // NULL travels as the last argument, which keeps it apart from a pasted empty text.
      NormalizedCell checked = normalize_cell_input(column, value ? std::string_view(*value) : "", !value);
      if (checked.refused()) return refuse(row_prefix(n) + ", " + column.name + ": " + *checked.refusal);
      current[c] = std::move(checked.value);
    }
    if (auto refusal = stage_row_values(updates, edit.engine_kind, columns, *original, std::move(current))) {
      return refuse(row_prefix(n) + ", " + *refusal);
    }
  }
  // Reached only when the whole block is staged, so a refused paste marks no row as edited during
  // the save.
  if (is_saving(state.save_state)) {
    const std::size_t pasted = std::min(block.size(), anchor.row_keys.size());
    for (std::size_t i = 0; i < pasted; ++i) state.edited_while_saving.insert(anchor.row_keys[i]);
  }
  return std::nullopt;
}

}  // namespace

// Text that can't be parsed, holds no rows or repeats a column name in its first line counts as
// cells. The parse message is not given here; it comes from the paste itself.
std::variant<bool, std::string> inspect_paste_text(const EngineState& engine, const OpenTableRef& table,
                                                   std::string_view text) {
  EditTargetResult target = open_table_for_edit(engine, table.handle, table.schema, table.name);
  if (auto* refusal = std::get_if<std::string>(&target)) return std::move(*refusal);
  const std::vector<TableColumn>& columns = std::get<EditTarget>(target).columns;
  auto parsed = parse_clipboard_text(text, clip_format_for_paste(engine, text));
  const auto* rows = std::get_if<ClipRows>(&parsed);
  if (!rows || rows->empty()) return true;
  auto mapped = map_paste_columns(columns, first_row_texts(rows->front()), 0);
  const auto* found = std::get_if<PasteColumns>(&mapped);
  return !(found && found->header);
}

TableCommandResult paste_rows(const EngineState& engine, const OpenTableRef& table, std::string_view text,
                              std::uint64_t start_col, bool places_hold) {
  const ClipFormat format = clip_format_for_paste(engine, text);
  // The callback returns the refusal, if there is one, and run_table_command makes the command's
  // result from it.
  return run_table_command(engine, paste_command(table), [&](TableEdit& edit) {
    return stage_pasted_rows(edit, text, start_col, format, places_hold);
  });
}

TableCommandResult paste_cells(const EngineState& engine, const OpenTableRef& table, std::string_view text,
                               const PasteAnchor& anchor) {
  const ClipFormat format = clip_format_for_paste(engine, text);
  return run_table_command(engine, paste_command(table), [&](TableEdit& edit) {
    // The anchor's keys must be in grid order from the anchor row down, as pasted rows are matched
    // to them by index.
    return stage_pasted_cells(edit, text, anchor, format);
  });
}

}  // namespace vesk::engine
