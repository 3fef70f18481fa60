#include "core/transfer/import/import_statements.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/quoting.h"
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

std::optional<std::vector<std::string>> index_key(const TableIndex& index) {
  std::vector<std::string> key;
  for (const IndexKey& entry : index.keys) {
    if (entry.included) continue;
    if (!entry.column) return std::nullopt;
    key.push_back(*entry.column);
  }
  return key;
}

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
    if (!index.unique || index.predicate) continue;
    const std::optional<std::vector<std::string>> key = index_key(index);
    if (key && *key == key_columns) return true;
  }
  return false;
}

const ImportCell* find_cell(const ImportRow& row, std::string_view column) {
  for (const ImportCell& cell : row) {
    if (cell.column == column) return &cell;
  }
  return nullptr;
}

RowKey row_key(const ImportRow& row, const std::vector<std::string>& key_columns) {
  RowKey key;
  key.reserve(key_columns.size());
  for (const std::string& column : key_columns) {
    const ImportCell* cell = find_cell(row, column);
    key.push_back(cell ? cell->value : std::nullopt);
  }
  return key;
}

std::size_t row_estimate(const ImportRow& row) {
  std::size_t bytes = 0;
  for (const ImportCell& cell : row) bytes += cell.column.size() + (cell.value ? 2 * cell.value->size() + 16 : 4);
  return bytes;
}

bool same_columns(const ImportRow& a, const ImportRow& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ImportCell& x, const ImportCell& y) { return x.column == y.column; });
}

Result<void> check_upsert_key(EngineKind kind, const TableStructure& structure, std::span<const ImportRow> rows,
                              const std::vector<std::string>& key_columns) {
  if (!key_is_complete(structure, key_columns)) {
    return fail(VeskError::other("Upsert requires a complete, nonpartial primary or unique key"));
  }
  if (kind == EngineKind::MySql) {
    const auto unique = std::count_if(structure.indexes.begin(), structure.indexes.end(),
                                      [](const TableIndex& index) { return index.unique || index.primary; });
    if (unique > 1) {
      return fail(VeskError::other("This MySQL table has more than one unique key, so an upsert could change the wrong row")
                      .with_hint("Use Append, or import into a table with a single primary or unique key."));
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool complete = !rows[i].empty() && std::all_of(key_columns.begin(), key_columns.end(), [&](const std::string& k) {
      const ImportCell* cell = find_cell(rows[i], k);
      return cell && cell->value;
    });
    if (!complete) return fail(VeskError::other("Row " + std::to_string(i + 1) + " needs every upsert key value"));
  }
  return {};
}

Result<void> check_import_rows(EngineKind kind, const TableStructure& structure, std::vector<ImportRow>& rows) {
  std::vector<GridColumn> columns;
  columns.reserve(structure.columns.size());
  for (const StructureColumn& column : structure.columns) columns.push_back(grid_column_of(column));
  std::vector<CellEdit> edits;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    edits.clear();
    for (ImportCell& cell : rows[i]) edits.push_back({std::move(cell.column), std::move(cell.value)});
    Result<std::vector<TypedCellValue>> typed = take_valid_cell_values(kind, columns, edits, true, true);
    if (!typed) return fail(VeskError::other("Row " + std::to_string(i + 1) + ": " + typed.error().message));
    // The typed values follow the edits one for one, and each edit named its
    // column exactly, so the edit's name is the column's.
    ImportRow checked;
    checked.reserve(typed->size());
    for (std::size_t k = 0; k < typed->size(); ++k) {
      checked.push_back({std::move(edits[k].column), std::move((*typed)[k].value)});
    }
    rows[i] = std::move(checked);
  }
  return {};
}

std::string conflict_clause(EngineKind kind, const ImportRow& first, const std::vector<std::string>& key_columns) {
  std::vector<std::string_view> updated;
  for (const ImportCell& cell : first) {
    if (std::find(key_columns.begin(), key_columns.end(), cell.column) == key_columns.end()) updated.push_back(cell.column);
  }
  std::string out;
  if (kind == EngineKind::MySql) {
    out = " ON DUPLICATE KEY UPDATE ";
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

// The INSERT of one batch, each value written by `append_value`.
template <class AppendValue>
Result<std::string> batch_insert(EngineKind kind, const std::string& table, std::span<const ImportRow> rows,
                                 const KeyColumns& key_columns, std::size_t value_bytes, AppendValue append_value) {
  const ImportRow& first = rows.front();
  if (first.empty()) {
    if (kind == EngineKind::MySql) return "INSERT INTO " + table + " () VALUES ()";
    if (rows.size() > 1) return fail(VeskError::other("Rows with only default values are imported one at a time"));
    return "INSERT INTO " + table + " DEFAULT VALUES";
  }
  if (key_columns && key_columns->empty()) {
    return fail(VeskError::other("Choose a complete primary or unique key for upsert"));
  }
  // The batch's size estimate counts every value twice plus its framing,
  // which covers what its literal adds, so one allocation usually holds the
  // whole statement.
  std::size_t estimate = table.size() + 64;
  for (const ImportRow& row : rows) estimate += value_bytes * row_estimate(row) + 16 * row.size();
  std::string sql;
  sql.reserve(estimate);
  sql.append("INSERT INTO ").append(table).append(" (");
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (i > 0) sql.append(", ");
    sql.append(quote_ident(kind, first[i].column));
  }
  sql.append(") VALUES ");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) sql.append(", ");
    sql.push_back('(');
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      if (i > 0) sql.append(", ");
      append_value(sql, rows[r][i].value);
    }
    sql.push_back(')');
  }
  if (key_columns) sql.append(conflict_clause(kind, first, *key_columns));
  return sql;
}

}  // namespace

std::vector<ImportBatch> plan_import_batches(std::span<const ImportRow> rows, const KeyColumns& key_columns) {
  std::vector<ImportBatch> batches;
  std::set<RowKey> keys;
  std::size_t estimate = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ImportRow& row = rows[r];
    const std::size_t bytes = row_estimate(row);
    std::optional<RowKey> key;
    if (key_columns) key = row_key(row, *key_columns);
    if (!batches.empty()) {
      const ImportBatch& open = batches.back();
      const bool starts_new = open.end - open.start >= import_batch_max_rows ||
                              estimate + bytes > import_batch_max_bytes || !same_columns(row, rows[open.start]) ||
                              (key && keys.contains(*key)) || row.empty();
      if (!starts_new) {
        batches.back().end = r + 1;
        estimate += bytes;
        if (key) keys.insert(std::move(*key));
        continue;
      }
    }
    batches.push_back({r, r + 1});
    keys.clear();
    estimate = bytes;
    if (key) keys.insert(std::move(*key));
  }
  return batches;
}

void append_import_value_literal(std::string& out, EngineKind kind, const std::optional<std::string>& value) {
  if (!value) {
    out.append("NULL");
  } else if (const std::optional<std::string_view> hex = binary_cell_hex(*value)) {
    append_hex_literal(out, kind, *hex);
  } else {
    append_text_literal(out, kind, *value);
  }
}

std::string import_value_literal(EngineKind kind, const std::optional<std::string>& value) {
  std::string out;
  append_import_value_literal(out, kind, value);
  return out;
}

BoundStatement bound_import_insert(EngineKind kind, const std::string& quoted_table, std::span<const ImportRow> rows,
                                  const KeyColumns& key_columns) {
  BoundStatement bound;
  std::size_t count = 0;
  for (const ImportRow& row : rows) count += row.size();
  bound.values.reserve(count);
  // A placeholder stands for every value, so the estimate needs none of
  // their bytes.
  Result<std::string> text = batch_insert(kind, quoted_table, rows, key_columns, 0,
                                          [&bound](std::string& out, const std::optional<std::string>& value) {
                                            out.push_back('?');
                                            bound.values.push_back(&value);
                                          });
  if (text) bound.text = std::move(*text);
  return bound;
}

Result<PreparedImport> prepare_import(EngineKind kind, TableRef table, TableStructure structure,
                                      std::vector<ImportRow> rows, KeyColumns key_columns) {
  if (structure.is_view) return fail(VeskError::other("Import requires a table"));
  if (rows.empty()) return fail(VeskError::other("There are no rows to import"));
  if (key_columns) {
    if (Result<void> checked = check_upsert_key(kind, structure, rows, *key_columns); !checked) {
      return fail(std::move(checked.error()));
    }
  }
  if (Result<void> checked = check_import_rows(kind, structure, rows); !checked) return fail(std::move(checked.error()));

  const std::vector<ImportBatch> batches = plan_import_batches(rows, key_columns);
  const std::string quoted_table = quote_qualified(kind, table);
  const auto n = static_cast<std::uint32_t>(rows.size());
  std::vector<ImportStatement> statements;
  std::vector<std::uint64_t> batch_rows;
  statements.reserve(batches.size() + 2);
  statements.push_back({"BEGIN", 1, 1});
  for (const ImportBatch& batch : batches) {
    Result<std::string> sql =
        batch_insert(kind, quoted_table, std::span(rows).subspan(batch.start, batch.end - batch.start), key_columns, 1,
                     [kind](std::string& out, const std::optional<std::string>& value) {
                       append_import_value_literal(out, kind, value);
                     });
    if (!sql) return fail(std::move(sql.error()));
    statements.push_back({std::move(*sql), static_cast<std::uint32_t>(batch.start + 1),
                          static_cast<std::uint32_t>(batch.end)});
    batch_rows.push_back(batch.end - batch.start);
  }
  statements.push_back({"COMMIT", n + 1, n + 1});
  return PreparedImport{std::move(table), std::move(structure), std::move(rows), std::move(statements),
                        std::move(batch_rows), std::move(key_columns)};
}

base::Async<Result<PreparedImport>> import_rows(EngineHandle engine, TableRef table, std::vector<ImportRow> rows,
                                                KeyColumns key_columns) {
  Result<TableStructure> structure = co_await engine->table_structure(table);
  if (!structure) co_return fail(std::move(structure.error()));
  co_return prepare_import(engine->kind(), std::move(table), std::move(*structure), std::move(rows),
                           std::move(key_columns));
}

}  // namespace vesk::core
