/*
 * Turns a set of import rows into the INSERT statements that write them to one table, without
 * running them. `prepare_import` first checks the upsert key, if one is given, and then every
 * value, which may replace values with a normalized form; only after that are rows grouped into
 * batches and each batch written as one multi-row INSERT between BEGIN and COMMIT. Literal and
 * bound statements share the same template and differ in the function that writes a value. The
 * rows of a batch must name the same columns in the same order, because the column list is taken
 * from its first row alone.
 */
#include "core/transfer/import/import_statements.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/quoting.h"
#include "core/dialect/row_edits.h"
#include "core/transfer/encode/cell_encoders.h"

namespace vesk::core {

namespace {

using KeyColumns = std::optional<std::vector<std::string>>;
using RowKey = std::vector<std::optional<std::string>>;

// The value checks compare type names with bare names ("varbinary", "blob"),
// while a structure prints the full type ("varbinary(16)"), so only the word
// before any size or modifier is kept.
GridColumn grid_column_of(const StructureColumn& column) {
  std::string type = column.declared;
  const std::size_t cut = type.find_first_of("( ");
  if (cut != std::string::npos) type.resize(cut);
  return GridColumn{column.name, std::move(type), column.value_class, column.nullable, column.generated,
                    column.pk_ordinal};
}

// The names of the index's key columns in index order. Columns that are merely included play no
// part in uniqueness and are skipped. One key entry without a column name rules out the whole
// index, since a list of columns cannot stand for it.
std::optional<std::vector<std::string>> index_key(const TableIndex& index) {
  std::vector<std::string> key;
  for (const IndexKey& entry : index.keys) {
    if (entry.included) continue;
    if (!entry.column) return std::nullopt;
    key.push_back(*entry.column);
  }
  return key;
}

// The names must match a whole key, in the key's own order: for a primary key (a, b), neither (a)
// nor (b, a) passes by this test. An empty list does match a table without a primary key;
// `batch_insert` is what refuses it.
bool key_is_complete(const TableStructure& structure, const std::vector<std::string>& key_columns) {
  std::vector<const StructureColumn*> primary;
  for (const StructureColumn& column : structure.columns) {
    if (column.pk_ordinal) primary.push_back(&column);
  }
  std::stable_sort(primary.begin(), primary.end(),
                   [](const StructureColumn* a, const StructureColumn* b) { return *a->pk_ordinal < *b->pk_ordinal; });
  if (primary.size() == key_columns.size() &&
      std::equal(primary.begin(), primary.end(), key_columns.begin(),
                 [](const StructureColumn* column, const std::string& name) { return column->name == name; })) {
    return true;
  }
  for (const TableIndex& index : structure.indexes) {
    // An index with a predicate keeps only some rows unique, so it cannot vouch for a key that
    // every imported row relies on.
    if (!index.unique || index.predicate) continue;
    const std::optional<std::vector<std::string>> key = index_key(index);
    if (key && *key == key_columns) return true;
  }
  return false;
}

using Cells = std::vector<ImportCellView>;

// The first cell of that column name.
const ImportCellView* find_cell(const ImportRowSet& rows, const Cells& cells, std::string_view column) {
  for (const ImportCellView& cell : cells) {
    if (rows.columns[cell.column] == column) return &cell;
  }
  return nullptr;
}

RowKey row_key(const ImportRowSet& rows, const Cells& cells, const std::vector<std::string>& key_columns) {
  // A column the row does not name and one set to NULL both become an empty optional, so the two
  // compare equal. The values are copied into strings the key owns, as keys outlive the cells,
  // which are read anew for each row.
  RowKey key;
  key.reserve(key_columns.size());
  for (const std::string& column : key_columns) {
    const ImportCellView* cell = find_cell(rows, cells, column);
    std::optional<std::string> value;
    if (cell && cell->value) value.emplace(*cell->value);
    key.push_back(std::move(value));
  }
  return key;
}

std::size_t row_estimate(const ImportRowSet& rows, const Cells& cells) {
  std::size_t bytes = 0;
  for (const ImportCellView& cell : cells) {
    // A value counts double, plus 16 for its framing, and NULL counts 4. A column named "name"
    // holding 10 bytes gives 4 + 2 * 10 + 16 = 40, and holding NULL gives 8. The name counts in
    // every row, although the statement writes it once.
    bytes += rows.columns[cell.column].size() + (cell.value ? 2 * cell.value->size() + 16 : 4);
  }
  return bytes;
}

// A column name may repeat in a set only where rows name their cells in
// different orders, and then each order takes its own places: the same
// places are the same names in the same order.
bool same_columns(const Cells& a, const Cells& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ImportCellView& x, const ImportCellView& y) { return x.column == y.column; });
}

Result<void> check_upsert_key(EngineKind kind, const TableStructure& structure, const ImportRowSet& rows,
                              const std::vector<std::string>& key_columns) {
  if (!key_is_complete(structure, key_columns)) {
    return fail(VeskError::other("Upsert requires a complete, nonpartial primary or unique key"));
  }
  if (kind == EngineKind::MySql) {
    // ON DUPLICATE KEY UPDATE cannot name the key it means and acts on a clash with any unique
    // one. The ON CONFLICT form used for the other engines lists its columns, so they need no such
    // limit.
    const auto unique = std::count_if(structure.indexes.begin(), structure.indexes.end(),
                                      [](const TableIndex& index) { return index.unique || index.primary; });
    if (unique > 1) {
      return fail(VeskError::other("This MySQL table has more than one unique key, so an upsert could change the wrong row")
                      .with_hint("Use Append, or import into a table with a single primary or unique key."));
    }
  }
  Cells cells;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    read_import_row(rows, i, cells);
    // A row that sets nothing is refused separately, because with an empty key list `all_of` alone
    // would accept it. The row number in the message counts from 1 within this set, not within the
    // source.
    const bool complete = !cells.empty() && std::all_of(key_columns.begin(), key_columns.end(), [&](const std::string& k) {
      const ImportCellView* cell = find_cell(rows, cells, k);
      return cell && cell->value;
    });
    if (!complete) return fail(VeskError::other("Row " + std::to_string(i + 1) + " needs every upsert key value"));
  }
  return {};
}

// Checks every value against its column and keeps, in place of the set's
// changed values, the form each value is written in where that is not its
// source text. A refused set is left unfit to use.
Result<void> check_import_rows(EngineKind kind, const TableStructure& structure, ImportRowSet& rows) {
  std::vector<GridColumn> columns;
  columns.reserve(structure.columns.size());
  for (const StructureColumn& column : structure.columns) columns.push_back(grid_column_of(column));
  // Each set column names its table column once for every row.
  std::vector<Result<const GridColumn*>> found;
  found.reserve(rows.columns.size());
  for (const std::string& name : rows.columns) found.push_back(find_column(columns, name));
  // The row that last set each table column, to find one set twice.
  std::vector<std::size_t> set_by(columns.size(), static_cast<std::size_t>(-1));
  // Messages number rows by their place in the set, whereas the changed values are recorded under
  // `source_row`; the two must not be mixed up.
  const auto row_failure = [](std::size_t i, const VeskError& error) {
    return fail(VeskError::other("Row " + std::to_string(i + 1) + ": " + error.message));
  };

  std::vector<ChangedImportValue> changed;
  changed.reserve(rows.changed.size());
  // The values changed before this check, met in the same order as the
  // cells; each is moved on once its cell is checked.
  auto earlier = rows.changed.begin();
  Cells cells;
  std::string normalized;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    read_import_row(rows, i, cells);
    const std::uint64_t source_row = rows.source_row(i);
    for (const ImportCellView& cell : cells) {
      const Result<const GridColumn*>& column = found[cell.column];
      if (!column) return row_failure(i, column.error());
      // The lookup result points into `columns`, so its distance from the start is the column's
      // index. This is why `columns` must not grow or move once `found` is filled.
      const auto position = static_cast<std::size_t>(*column - columns.data());
      // Storing the row number rather than a flag saves clearing the marks between rows: a mark
      // left by row 4 means nothing to row 5. The initial value, the largest size, equals no row's
      // index.
      if (set_by[position] == i) return row_failure(i, VeskError::other("That column is set twice"));
      set_by[position] = i;
      bool normalizes = false;
      if (auto refused = check_cell_value(kind, **column, cell.value, true, true, normalized, normalizes)) {
        return row_failure(i, *refused);
      }
      // Both lists run in (row, column) order, so one forward walk pairs them. With earlier
      // changes at (3, 1) and (3, 4) and the cell at (3, 4), the first is passed over and the
      // second matches. An entry that matches no cell is dropped from the new list.
      while (earlier != rows.changed.end() &&
             (earlier->row < source_row || (earlier->row == source_row && earlier->column < cell.column))) {
        ++earlier;
      }
      const bool was_changed =
          earlier != rows.changed.end() && earlier->row == source_row && earlier->column == cell.column;
      // A newly normalized value wins over an earlier change. If the check leaves the value alone,
      // the earlier change is kept, as the source text would otherwise come back. A cell with
      // neither gets no entry.
      if (normalizes) {
        changed.push_back({source_row, cell.column, normalized});
      } else if (was_changed) {
        changed.push_back(std::move(*earlier));
      }
    }
  }
  rows.changed = std::move(changed);
  return {};
}

// What an upsert does with a row whose key already exists: every column outside the key takes the
// new value. With key id and columns id and name, MySQL gets name=VALUES(name) and the others
// name=excluded.name, each name quoted. The first row's cells speak for the batch.
std::string conflict_clause(EngineKind kind, const ImportRowSet& rows, const Cells& first,
                            const std::vector<std::string>& key_columns) {
  std::vector<std::string_view> updated;
  for (const ImportCellView& cell : first) {
    const std::string& column = rows.columns[cell.column];
    if (std::find(key_columns.begin(), key_columns.end(), column) == key_columns.end()) updated.push_back(column);
  }
  std::string out;
  if (kind == EngineKind::MySql) {
    out = " ON DUPLICATE KEY UPDATE ";
    // With key columns alone there is nothing to update, yet MySQL's clause needs at least one
    // assignment, so a key column is set to itself. `front()` relies on the key list not being
    // empty, which `batch_insert` checks before it gets here.
    if (updated.empty()) {
      const std::string k = quote_ident(kind, key_columns.front());
      return out + k + "=" + k;
    }
    for (std::size_t i = 0; i < updated.size(); ++i) {
      if (i > 0) out.append(", ");
      const std::string u = quote_ident(kind, updated[i]);
      out.append(u).append("=VALUES(").append(u).append(")");
    }
    return out;
  }
  out = " ON CONFLICT (" + join_quoted_idents(kind, key_columns) + ") ";
  if (updated.empty()) return out + "DO NOTHING";
  out.append("DO UPDATE SET ");
  for (std::size_t i = 0; i < updated.size(); ++i) {
    if (i > 0) out.append(", ");
    const std::string u = quote_ident(kind, updated[i]);
    out.append(u).append("=excluded.").append(u);
  }
  return out;
}

// For each column of the set, whether it is a SQLite column without a
// declared type, whose values are written as a row edit writes them there.
std::vector<bool> untyped_columns(EngineKind kind, const TableStructure& structure, const ImportRowSet& rows) {
  std::vector<bool> untyped(rows.columns.size());
  if (kind != EngineKind::Sqlite) return untyped;
  for (std::size_t i = 0; i < rows.columns.size(); ++i) {
    const auto column = std::ranges::find(structure.columns, rows.columns[i], &StructureColumn::name);
    // A name the table lacks stays false and is treated as a typed column.
    untyped[i] = column != structure.columns.end() && column->declared.empty();
  }
  return untyped;
}

// The INSERT of one batch, each value written by `append_value` (told
// whether its column is one of `untyped`).
template <class AppendValue>
Result<std::string> batch_insert(EngineKind kind, const std::string& table, const ImportRowSet& rows, ImportBatch batch,
                                 const KeyColumns& key_columns, const std::vector<bool>& untyped,
                                 std::size_t value_bytes, AppendValue append_value) {
  Cells first;
  read_import_row(rows, batch.start, first);
  // A row that sets no column has no column list to write. DEFAULT VALUES inserts exactly one row,
  // so a larger batch is refused there; `plan_import_batches` gives every such row a batch of its
  // own. These forms return before any conflict clause is added.
  if (first.empty()) {
    if (kind == EngineKind::MySql) return "INSERT INTO " + table + " () VALUES ()";
    if (batch.end - batch.start > 1) return fail(VeskError::other("Rows with only default values are imported one at a time"));
    return "INSERT INTO " + table + " DEFAULT VALUES";
  }
  if (key_columns && key_columns->empty()) {
    return fail(VeskError::other("Choose a complete primary or unique key for upsert"));
  }
  // The batch's size estimate counts every value twice plus its framing,
  // which covers what its literal adds, so one allocation usually holds the
  // whole statement.
  Cells cells;
  std::size_t estimate = table.size() + 64;
  for (std::size_t r = batch.start; r < batch.end; ++r) {
    read_import_row(rows, r, cells);
    // `value_bytes` is 1 for literals and 0 for placeholders. A single cell estimated at 40 thus
    // adds 56 in the first case and 16 in the second. The figure only sizes the reservation; a
    // longer statement still grows as needed.
    estimate += value_bytes * row_estimate(rows, cells) + 16 * cells.size();
  }
  std::string sql;
  sql.reserve(estimate);
  sql.append("INSERT INTO ").append(table).append(" (");
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (i > 0) sql.append(", ");
    sql.append(quote_ident(kind, rows.columns[first[i].column]));
  }
  sql.append(") VALUES ");
  for (std::size_t r = batch.start; r < batch.end; ++r) {
    read_import_row(rows, r, cells);
    if (r > batch.start) sql.append(", ");
    sql.push_back('(');
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) sql.append(", ");
      append_value(sql, cells[i].value, untyped[cells[i].column]);
    }
    sql.push_back(')');
  }
  if (key_columns) sql.append(conflict_clause(kind, rows, first, *key_columns));
  return sql;
}

}  // namespace

// Splits the rows, in order, into consecutive half-open ranges that cover each row once. A row
// joins the open batch unless that would pass the row or byte limit, change the columns, or repeat
// a key. The limits apply to joining only, so a single row over the byte limit still gets a batch
// to itself.
std::vector<ImportBatch> plan_import_batches(const ImportRowSet& rows, const KeyColumns& key_columns) {
  std::vector<ImportBatch> batches;
  std::set<RowKey> keys;
  std::size_t estimate = 0;
  Cells cells;
  Cells opening;  // the cells of the open batch's first row
  for (std::size_t r = 0; r < rows.size(); ++r) {
    read_import_row(rows, r, cells);
    const std::size_t bytes = row_estimate(rows, cells);
    std::optional<RowKey> key;
    if (key_columns) key = row_key(rows, cells, *key_columns);
    if (!batches.empty()) {
      const ImportBatch& open = batches.back();
      // For an upsert, no statement holds the same key twice: keys 1, 2, 1 give the batches [0, 2)
      // and [2, 3), so the later row meets the earlier one as an existing row. Rows without cells
      // start a new batch even after another such row, where the column test would let them join.
      const bool starts_new = open.end - open.start >= import_batch_max_rows ||
                              estimate + bytes > import_batch_max_bytes || !same_columns(cells, opening) ||
                              (key && keys.contains(*key)) || cells.empty();
      if (!starts_new) {
        batches.back().end = r + 1;
        estimate += bytes;
        if (key) keys.insert(std::move(*key));
        continue;
      }
    }
    batches.push_back({r, r + 1});
    // The new batch's first row becomes the one later rows are compared with. Swapping hands the
    // old buffer to `cells` for the next read, and the keys and the estimate start over with this
    // row.
    std::swap(opening, cells);
    keys.clear();
    estimate = bytes;
    if (key) keys.insert(std::move(*key));
  }
  return batches;
}

void append_import_value_literal(std::string& out, EngineKind kind, std::optional<std::string_view> value) {
  if (!value) {
    out.append("NULL");
  } else if (const std::optional<std::string_view> hex = binary_cell_hex(*value)) {
    append_hex_literal(out, kind, *hex);
  } else {
    append_text_literal(out, kind, unmarked_text(*value));
  }
}

std::string import_value_literal(EngineKind kind, std::optional<std::string_view> value) {
  std::string out;
  append_import_value_literal(out, kind, value);
  return out;
}

BoundStatement bound_import_insert(EngineKind kind, const std::string& quoted_table, const TableStructure& structure,
                                   const ImportRowSet& rows, ImportBatch batch, const KeyColumns& key_columns) {
  BoundStatement bound;
  // A placeholder stands for every value, so the estimate needs none of
  // their bytes.
  Result<std::string> text =
      batch_insert(kind, quoted_table, rows, batch, key_columns, untyped_columns(kind, structure, rows), 0,
                   [&bound](std::string& out, std::optional<std::string_view> value, bool untyped) {
                     // Adding the value first makes the count its number, starting at 1. If the
                     // second of three values is untyped, it is written with ?2, and the plain "?"
                     // after it becomes number 3. Values must be added in the order their
                     // placeholders are written.
                     bound.values.push_back(value);
                     // The untyped form names its value more than once, so
                     // by number; the plain "?" before and after it count on.
                     if (untyped) {
                       out.append(sqlite_untyped_value("?" + std::to_string(bound.values.size())));
                     } else {
                       out.push_back('?');
                     }
                   });
  if (text) bound.text = std::move(*text);
  return bound;
}

Result<PreparedImport> prepare_import(EngineKind kind, TableRef table, TableStructure structure, ImportRowSet rows,
                                      KeyColumns key_columns) {
  if (structure.is_view) return fail(VeskError::other("Import requires a table"));
  if (rows.empty()) return fail(VeskError::other("There are no rows to import"));
  if (key_columns) {
    if (Result<void> checked = check_upsert_key(kind, structure, rows, *key_columns); !checked) {
      return fail(std::move(checked.error()));
    }
  }
  // This has to run before the batches are planned and written, because it can change values, and
  // with them the size estimates and the literals.
  if (Result<void> checked = check_import_rows(kind, structure, rows); !checked) return fail(std::move(checked.error()));

  const std::vector<ImportBatch> batches = plan_import_batches(rows, key_columns);
  const std::vector<bool> untyped = untyped_columns(kind, structure, rows);
  const std::string quoted_table = quote_qualified(kind, table);
  const auto n = static_cast<std::uint32_t>(rows.size());
  std::vector<ImportStatement> statements;
  std::vector<std::uint64_t> batch_rows;
  statements.reserve(batches.size() + 2);
  // Each statement carries the first and last row it covers, counted from 1: batch [0, 3) becomes
  // rows 1 to 3. BEGIN is put at row 1 and COMMIT one past the last row, so three rows give COMMIT
  // 4.
  statements.push_back({"BEGIN", 1, 1});
  for (const ImportBatch& batch : batches) {
    Result<std::string> sql =
        batch_insert(kind, quoted_table, rows, batch, key_columns, untyped, 1,
                     [kind](std::string& out, std::optional<std::string_view> value, bool untyped_column) {
                       if (!untyped_column) return append_import_value_literal(out, kind, value);
                       out.append(sqlite_untyped_value(import_value_literal(kind, value)));
                     });
    if (!sql) return fail(std::move(sql.error()));
    statements.push_back({std::move(*sql), static_cast<std::uint32_t>(batch.start + 1),
                          static_cast<std::uint32_t>(batch.end)});
    // Counts are kept for batches only, so entry i belongs to statement i + 1, after BEGIN.
    batch_rows.push_back(batch.end - batch.start);
  }
  statements.push_back({"COMMIT", n + 1, n + 1});
  // `rows` is moved last, as the batches are indexes into it and every statement above is written
  // from it.
  return PreparedImport{std::move(table), std::move(structure), std::move(rows), std::move(statements),
                        std::move(batch_rows), std::move(key_columns)};
}

Result<PreparedImport> prepare_import(EngineKind kind, TableRef table, TableStructure structure,
                                      std::vector<ImportRow> rows, KeyColumns key_columns) {
  return prepare_import(kind, std::move(table), std::move(structure), import_row_set(std::move(rows)),
                        std::move(key_columns));
}

base::Async<Result<PreparedImport>> import_rows(EngineHandle engine, TableRef table, ImportRowSet rows,
                                                KeyColumns key_columns) {
  // Engine, table and rows are taken by value, so they live in the coroutine while it waits for
  // the structure. `table` is moved only after this call has finished with it. The result is the
  // prepared statements; none is run here.
  Result<TableStructure> structure = co_await engine->table_structure(table);
  if (!structure) co_return fail(std::move(structure.error()));
  co_return prepare_import(engine->kind(), std::move(table), std::move(*structure), std::move(rows),
                           std::move(key_columns));
}

base::Async<Result<PreparedImport>> import_rows(EngineHandle engine, TableRef table, std::vector<ImportRow> rows,
                                                KeyColumns key_columns) {
  // Not a coroutine itself: the rows are converted during the call, and the other overload's task,
  // which owns everything moved into it, is handed back.
  return import_rows(std::move(engine), std::move(table), import_row_set(std::move(rows)), std::move(key_columns));
}

}  // namespace vesk::core
