/*
 * Turns a draft of staged edits into text: an SQL script or one record per changed cell. A plain
 * table's draft is reduced to lists of updates, inserts and delete keys, which one renderer writes
 * as a single transaction. An edited query result first goes through result_save_edits, which
 * splits its edits by source table, and then each group uses the same renderer. The two entry
 * points that take an engine resolve the table, look up whether a query result is bound to it, and
 * hold the state's mutex while the draft is read. Nothing here changes a draft or runs a
 * statement.
 */
#include "engine/tables/staged_sql.h"

#include <algorithm>
#include <mutex>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "core/dialect/quoting.h"
#include "core/dialect/staged_value_literal.h"
#include "engine/runs/result_edit_scope.h"
#include "engine/tables/edit_review.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

std::string quoted_text(const std::string& text, const LiteralStyle& style) {
  return core::sql_value_literal(style.engine, core::ValueClass::Text, text, style.backslash_escapes);
}

// A cell of one of the table's columns by the column's kind; any other
// as text.
std::string literal_of(std::span<const TableColumn> columns, std::string_view column, const Cell& value,
                       const LiteralStyle& style) {
  // The value class decides how a literal is written, so the column is looked up by name; a name
  // that is not found still gives a usable text literal.
  auto found = std::ranges::find(columns, column, &TableColumn::name);
  if (found != columns.end()) {
    return core::sql_value_literal(style.engine, found->value_class, value, style.backslash_escapes);
  }
  // Null has to be handled before the text fallback, which dereferences the cell.
  if (!value) return "NULL";
  return quoted_text(*value, style);
}

// An empty list gives the empty text, and a single part comes back without a separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

}  // namespace

// Key values are matched to columns by position, so the key must hold its values in pk_ordinal
// order, whatever the order of the table's columns. With columns a (ordinal 2) and b (ordinal 1),
// the key {7, 9} means b = 7 AND a = 9, before quoting.
std::string key_where_clause(std::span<const TableColumn> columns, const LiteralStyle& style, const RowKey& key) {
  std::vector<const TableColumn*> key_columns;
  for (const TableColumn& column : columns) {
    if (column.pk_ordinal) key_columns.push_back(&column);
  }
  // Only columns with an ordinal were collected, so the dereference in the projection always has a
  // value.
  std::ranges::stable_sort(key_columns, {}, [](const TableColumn* column) { return *column->pk_ordinal; });
  std::vector<std::string> parts;
  // Stops at the shorter of the two lists, so a key with fewer values than key columns is never
  // read past its end.
  for (std::size_t i = 0; i < key_columns.size() && i < key.size(); ++i) {
    parts.push_back(core::quote_ident(style.engine, key_columns[i]->name) + " = " +
                    core::sql_value_literal(style.engine, key_columns[i]->value_class, key[i],
                                            style.backslash_escapes));
  }
  return joined(parts, " AND ");
}

// Statements come out one after another as updates, then inserts, then deletes, each list in the
// order given. An update needs at least one cell, since an empty list would leave SET with nothing
// after it; staged_changes_as_sql drops such rows before calling.
std::string render_staged_sql(const LiteralStyle& style, const core::TableRef& table,
                              std::span<const TableColumn> columns, std::span<const StagedUpdateSql> updates,
                              std::span<const StagedInsertSql> inserts, std::span<const RowKey> deletes) {
  // SQLite tables are always named with their schema, "main".
  core::TableRef target = table;
  if (style.engine == core::EngineKind::Sqlite && target.schema.empty()) target.schema = "main";
  const std::string name = core::quote_qualified(style.engine, target);
  std::vector<std::string> lines{"BEGIN;"};
  for (const StagedUpdateSql& update : updates) {
    std::vector<std::string> assignments;
    for (const StagedCellChange& cell : update.cells) {
      assignments.push_back(core::quote_ident(style.engine, cell.column) + " = " +
                            literal_of(columns, cell.column, cell.value, style));
    }
    lines.push_back("UPDATE " + name + " SET " + joined(assignments, ", ") + " WHERE " +
                    key_where_clause(columns, style, update.key) + ";");
  }
  for (const StagedInsertSql& insert : inserts) {
    if (insert.cells.empty()) {
      lines.push_back("INSERT INTO " + name + " DEFAULT VALUES;");
      continue;
    }
    std::vector<std::string> names;
    std::vector<std::string> literals;
    for (const StagedCellChange& cell : insert.cells) {
      names.push_back(core::quote_ident(style.engine, cell.column));
      literals.push_back(literal_of(columns, cell.column, cell.value, style));
    }
    lines.push_back("INSERT INTO " + name + " (" + joined(names, ", ") + ") VALUES (" + joined(literals, ", ") + ");");
  }
  for (const RowKey& key : deletes) {
    lines.push_back("DELETE FROM " + name + " WHERE " + key_where_clause(columns, style, key) + ";");
  }
  lines.push_back("COMMIT;");
  return joined(lines, "\n");
}

std::string staged_changes_as_sql(const TableDraft& draft, const LiteralStyle& style, const core::TableRef& table,
                                  std::span<const TableColumn> columns) {
  std::vector<StagedUpdateSql> updates;
  for (const auto& [key, row] : draft.updates) {
    // A row can be both edited and marked for deletion. The delete wins, so the script does not
    // update a row it then removes.
    if (draft.deletes.contains(key)) continue;
    StagedUpdateSql update{key, {}};
    for (const std::size_t i : changed_columns_of_row(row)) {
      // The positions come from the staged row while the names come from the caller's columns, so
      // both lengths are checked before indexing.
      if (i < columns.size() && i < row.values.size()) update.cells.push_back({columns[i].name, row.values[i]});
    }
    // A row whose staged values match its originals has no changed cells and yields no statement.
    if (!update.cells.empty()) updates.push_back(std::move(update));
  }
  std::vector<StagedInsertSql> inserts;
  std::size_t left_out = 0;
  for (const NewRow& row : draft.inserts) {
    // The check covers the row as a whole: one cell that does not fit leaves out the entire new
    // row, not just that cell.
    InsertCheck checked = check_insert_cell(row.cells, columns);
    if (!checked.clean()) {
      ++left_out;
      continue;
    }
    StagedInsertSql insert;
    for (CheckedCell& cell : checked.cells) insert.cells.push_back({std::move(cell.column), std::move(cell.value)});
    inserts.push_back(std::move(insert));
  }
  std::vector<RowKey> deletes;
  for (const auto& [key, values] : draft.deletes) deletes.push_back(key);

  // Without this test an empty draft would be shown as a bare BEGIN and COMMIT.
  std::string text = updates.empty() && inserts.empty() && deletes.empty()
                         ? std::string(nothing_staged_text)
                         : render_staged_sql(style, table, columns, updates, inserts, deletes);
  // The count is added even when no statement was made: a draft holding just one unfit new row
  // gives the nothing-staged text followed by a line counting 1 row.
  if (left_out > 0) {
    text += "\n-- " + std::to_string(left_out) + " new row(s) with a value that does not fit its column are left out";
  }
  return text;
}

namespace {

// Pairs column names with the values at the given positions, skipping a position beyond either
// list. It serves an update's new values, the originals of the same cells, and a deleted row's
// values.
std::vector<core::CellEdit> cells_at(std::span<const TableColumn> columns, const RowValues& values,
                                     const std::vector<std::size_t>& positions) {
  std::vector<core::CellEdit> cells;
  for (const std::size_t i : positions) {
    if (i < columns.size() && i < values.size()) cells.push_back({columns[i].name, values[i]});
  }
  return cells;
}

// The columns of one source table as the result shows them, under the
// table's own names, its key columns in its key order.
std::vector<TableColumn> source_columns(const BoundResult& bound, const core::TableRef& table) {
  std::vector<TableColumn> columns;
  for (std::size_t t = 0; t < bound.plan.tables.size(); ++t) {
    const ResultEditTable& source = bound.plan.tables[t];
    if (source.schema != table.schema || source.name != table.name) continue;
    for (const ResultEditColumn& column : bound.plan.columns) {
      // Columns without a source, such as those not tied to a table, and columns of other source
      // tables have no place in this table's statements.
      if (!column.source || column.source->table != t) continue;
      TableColumn named = column.column;
      named.name = column.source->column;
      // The ordinal carried by the result's column is dropped first, so that only the source
      // table's own key list decides what goes into the WHERE clause.
      named.pk_ordinal.reset();
      const auto key = std::ranges::find(source.key_columns, named.name);
      if (key != source.key_columns.end()) {
        // Ordinals count from 1: with key columns {id, line}, id gets 1 and line gets 2.
        // key_where_clause sorts by them, which keeps the group's key values lined up with their
        // columns.
        named.pk_ordinal = static_cast<std::uint16_t>(key - source.key_columns.begin() + 1);
      }
      columns.push_back(std::move(named));
    }
    break;
  }
  return columns;
}

}  // namespace

// The draft is expressed in the result's columns, so it is first turned into row edits and handed
// to result_save_edits, which returns one group of edits per source table. From there on, names,
// keys and literals follow the source tables.
std::string result_changes_as_sql(const TableDraft& draft, const BoundResult& bound, const LiteralStyle& style,
                                  std::span<const TableColumn> columns) {
  std::vector<core::RowUpdate> updates;
  for (const auto& [key, row] : draft.updates) {
    if (draft.deletes.contains(key)) continue;
    const std::vector<std::size_t> changed = changed_columns_of_row(row);
    if (changed.empty()) continue;
    // New values and originals are taken at the same positions, so the two lists describe the same
    // cells.
    updates.push_back({key, cells_at(columns, row.values, changed), cells_at(columns, row.original, changed)});
  }
  std::vector<core::RowInsert> inserts;
  for (const NewRow& row : draft.inserts) {
    InsertCheck checked = check_insert_cell(row.cells, columns);
    if (!checked.clean()) continue;
    core::RowInsert insert;
    for (CheckedCell& cell : checked.cells) insert.cells.push_back({std::move(cell.column), std::move(cell.value)});
    inserts.push_back(std::move(insert));
  }
  std::vector<core::RowDelete> deletes;
  for (const auto& [key, values] : draft.deletes) {
    std::vector<std::size_t> compared;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Cells for which is_binary_marker holds are not passed on among the deleted row's values;
      // the row's key is passed separately either way.
      if (!is_binary_marker(values[i])) compared.push_back(i);
    }
    deletes.push_back({key, cells_at(columns, values, compared)});
  }
  auto groups = result_save_edits(bound, updates, inserts, deletes);
  // A refusal becomes an SQL comment, so the caller gets text in either case.
  if (!groups) return "-- " + groups.error().message;
  if (groups->empty()) return std::string(nothing_staged_text);
  // One BEGIN and COMMIT pair encloses all groups: two source tables with one update each give
  // four lines, with both updates in the middle.
  std::vector<std::string> lines{"BEGIN;"};
  for (const core::TableEdits& group : *groups) {
    std::vector<StagedUpdateSql> group_updates;
    for (const core::RowUpdate& update : group.updates) {
      // Only the key and the new values go into the script; a group's original values are not
      // written, and rows are found by key alone.
      StagedUpdateSql sql{update.key, {}};
      for (const core::CellEdit& cell : update.values) sql.cells.push_back({cell.column, cell.value});
      group_updates.push_back(std::move(sql));
    }
    std::vector<StagedInsertSql> group_inserts;
    for (const core::RowInsert& insert : group.inserts) {
      StagedInsertSql sql;
      for (const core::CellEdit& cell : insert.cells) sql.cells.push_back({cell.column, cell.value});
      group_inserts.push_back(std::move(sql));
    }
    std::vector<RowKey> group_deletes;
    for (const core::RowDelete& remove : group.deletes) group_deletes.push_back(remove.key);
    // The columns passed are the source table's own, not the result's, because the group's cells
    // and keys are looked up under the table's names.
    const std::string text = render_staged_sql(style, group.table, source_columns(bound, group.table), group_updates,
                                               group_inserts, group_deletes);
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // On the last line find gives npos, where end + 1 would wrap to 0 and the loop would read
      // the same text forever.
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line == "BEGIN;" || line == "COMMIT;") continue;
      lines.emplace_back(line);
    }
  }
  lines.push_back("COMMIT;");
  return joined(lines, "\n");
}

std::string staged_sql_preview(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                               std::string_view name, bool backslash_escapes) {
  EditTargetResult target = open_table_for_edit(engine, handle, schema, name);
  // The string alternative is a refusal; its wording is dropped and the preview just shows that
  // nothing is staged.
  if (std::holds_alternative<std::string>(target)) return std::string(nothing_staged_text);
  const EditTarget& found = std::get<EditTarget>(target);
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, schema, name);
  // A bound result means this name stands for an edited query result, whose changes belong to its
  // source tables. The look-up is done before the state's mutex is taken.
  const SharedBoundResult bound = find_bound_result(*engine.tables, table_key(handle, schema, name));
  // Held until the text is built, because the draft is read by reference. The guard is declared
  // after the shared pointer, so it unlocks before the state can be released.
  std::lock_guard guard(state->mutex);
  const LiteralStyle style{found.engine, backslash_escapes};
  if (bound) return result_changes_as_sql(state->draft, *bound, style, found.columns);
  return staged_changes_as_sql(state->draft, style, core::TableRef{std::string(schema), std::string(name)},
                               found.columns);
}

namespace {

// One changed cell, the unit of the CSV, JSON and Markdown copies. The change word is a view of a
// string literal and so outlives the record; from and to stay optional, so that a missing value
// and an empty text can still be told apart by the format.
struct ChangeRecord {
  std::string_view change;
  std::string row;
  std::string column;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

std::vector<ChangeRecord> change_records(const TableDraft& draft, std::span<const TableColumn> columns) {
  std::vector<ChangeRecord> records;
  for (ReviewItem& item : build_edit_review(draft, columns)) {
    const std::string_view change = item.kind == ReviewItem::Kind::Update   ? "update"
                                    : item.kind == ReviewItem::Kind::Insert ? "insert"
                                                                            : "delete";
    for (ReviewCell& cell : item.cells) {
      // The title is copied because all cells of the item share it, while the cell's own strings
      // are moved. An item without cells leaves no record.
      records.push_back({change, item.title, std::move(cell.column), std::move(cell.before), std::move(cell.after)});
    }
  }
  return records;
}

// Every field is quoted, so commas and line breaks inside it need no further care. Inner quotes
// are doubled: a "b" becomes "a ""b""".
std::string csv_field(std::string_view text) {
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + '"';
}

}  // namespace

std::string render_staged_changes(const TableDraft& draft, ChangesFormat format, const LiteralStyle& style,
                                  const core::TableRef& table, std::string_view label,
                                  std::span<const TableColumn> columns) {
  // SQL is built from the draft itself, so it returns before the records are made and does not use
  // the label.
  if (format == ChangesFormat::Sql) return staged_changes_as_sql(draft, style, table, columns);
  const std::vector<ChangeRecord> records = change_records(draft, columns);
  if (format == ChangesFormat::Json) {
    base::json::Array items;
    for (const ChangeRecord& record : records) {
      base::json::Object item;
      item.set("table", base::json::Value(label));
      item.set("change", base::json::Value(record.change));
      item.set("row", base::json::Value(record.row));
      item.set("column", base::json::Value(record.column));
      // A missing value is written as a default-made Value instead of an empty string, so the two
      // stay distinct here; CSV and Markdown write both as empty.
      item.set("from", record.from ? base::json::Value(*record.from) : base::json::Value());
      item.set("to", record.to ? base::json::Value(*record.to) : base::json::Value());
      items.push_back(base::json::Value(std::move(item)));
    }
    return base::json::to_pretty_string(base::json::Value(std::move(items)), 2);
  }
  std::vector<std::string> lines;
  if (format == ChangesFormat::Csv) {
    // The header is written even when there are no records, so an empty draft gives this line
    // alone.
    lines.push_back("table,change,row,column,from,to");
    for (const ChangeRecord& record : records) {
      lines.push_back(csv_field(label) + "," + csv_field(record.change) + "," + csv_field(record.row) + "," +
                      csv_field(record.column) + "," + csv_field(record.from.value_or("")) + "," +
                      csv_field(record.to.value_or("")));
    }
  } else {
    lines.push_back("| change | row | column | from | to |");
    lines.push_back("| --- | --- | --- | --- | --- |");
    for (const ChangeRecord& record : records) {
      lines.push_back("| " + std::string(record.change) + " | " + record.row + " | " + record.column + " | " +
                      record.from.value_or("") + " | " + record.to.value_or("") + " |");
    }
  }
  return joined(lines, "\n");
}

// Takes the same steps as staged_sql_preview, but a refused table gives the empty text instead of
// the nothing-staged comment.
std::string copy_staged_changes(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                std::string_view name, ChangesFormat format, bool backslash_escapes) {
  EditTargetResult target = open_table_for_edit(engine, handle, schema, name);
  if (std::holds_alternative<std::string>(target)) return {};
  const EditTarget& found = std::get<EditTarget>(target);
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, schema, name);
  const SharedBoundResult bound = find_bound_result(*engine.tables, table_key(handle, schema, name));
  std::lock_guard guard(state->mutex);
  const LiteralStyle style{found.engine, backslash_escapes};
  // Only the SQL of a bound result needs splitting over its source tables. Its other formats list
  // the cells as the result shows them, through the common renderer, with a fixed label in place
  // of the name.
  if (bound && format == ChangesFormat::Sql) return result_changes_as_sql(state->draft, *bound, style, found.columns);
  return render_staged_changes(state->draft, format, style, core::TableRef{std::string(schema), std::string(name)},
                               bound ? std::string_view("query result") : name, found.columns);
}

}  // namespace vesk::engine
