#include "core/dialect/row_edits.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "core/sql/sql_words.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/filter.h"
#include "core/dialect/quoting.h"
#include "core/dialect/value_texts.h"

namespace vesk::core {

namespace {

using Params = std::vector<std::optional<std::string>>;

// The quoted name, the text expression and the quoted type of each column,
// made once for all the statements of a save: a save of many rows names the
// same few columns in every statement, and making these texts again for
// each row cost more than the rest of its statement.
class ColumnTexts {
 public:
  ColumnTexts(SqlDialect dialect, std::span<const GridColumn> columns)
      : dialect_(dialect), columns_(columns), slots_(columns.size()) {}

  SqlDialect dialect() const { return dialect_; }
  const std::string& name(const GridColumn& column) {
    return made(column, &Slot::name, [&] { return quote_ident(dialect_, column.name); });
  }
  const std::string& text(const GridColumn& column) {
    return made(column, &Slot::text, [&] { return column_text_expr(dialect_, column); });
  }
  const std::string& type(const GridColumn& column) {
    return made(column, &Slot::type, [&] { return quote_ident(SqlDialect::Postgres, column.data_type); });
  }
  // The comparison of a column's loaded text in `make` with the placeholder
  // `?`, the same in every statement where placeholders are not numbered.
  template <class Make>
  const std::string& compared(const GridColumn& column, Make make) {
    return made(column, &Slot::compared, make);
  }

 private:
  struct Slot {
    std::optional<std::string> name, text, type, compared;
  };

  template <class Make>
  const std::string& made(const GridColumn& column, std::optional<std::string> Slot::*field, Make make) {
    const std::less<const GridColumn*> before;
    const GridColumn* at = &column;
    if (before(at, columns_.data()) || !before(at, columns_.data() + columns_.size())) {
      // Not one of the listed columns: made each time, kept until the end.
      return others_.emplace_back(make());
    }
    std::optional<std::string>& slot = slots_[static_cast<std::size_t>(at - columns_.data())].*field;
    if (!slot) slot = make();
    return *slot;
  }

  SqlDialect dialect_;
  std::span<const GridColumn> columns_;
  std::vector<Slot> slots_;
  std::deque<std::string> others_;
};

std::string plain_placeholder(SqlDialect dialect, Params& params, std::optional<std::string> value) {
  params.push_back(std::move(value));
  return dialect == SqlDialect::Postgres ? "$" + std::to_string(params.size()) : "?";
}

// A loaded text that a real can have, as SQLite reads it back: "Inf" is
// SQLite's text of an infinity, which only 9e999 reads back as.
std::optional<std::string> real_literal_text(std::string_view text) {
  if (text == "Inf") return "9e999";
  if (text == "-Inf") return "-9e999";
  if (is_finite_number_text(text)) return std::string(text);
  return std::nullopt;
}

// Binds one value for a column and casts it to the column's type where the
// dialect needs that.
std::string row_value_placeholder(ColumnTexts& texts, const GridColumn& column, const CastTypes& cast_types,
                                  Params& params, std::optional<std::string> value) {
  const SqlDialect dialect = texts.dialect();
  // The database gets the text itself, never its marked form.
  const std::string placeholder = plain_placeholder(dialect, params, unmarked_cell(std::move(value)));
  if (dialect == SqlDialect::Postgres) {
    if (const auto cast = cast_types.find(column.name); cast != cast_types.end()) return placeholder + "::" + cast->second;
    if (!column.data_type.empty()) return placeholder + "::" + texts.type(column);
    return placeholder;
  }
  if (dialect == SqlDialect::MySql && column.value_class == ValueClass::Bool &&
      ascii_lower(column.data_type) == "bit") {
    return "CAST(? AS UNSIGNED)";
  }
  if (dialect == SqlDialect::Sqlite && column.data_type.empty() && params.back()) {
    return sqlite_untyped_value("?" + std::to_string(params.size()));
  }
  return placeholder;
}

// A MySQL FLOAT, whose text in a query's result has six digits (0.1), while
// the grid reads it exactly (0.10000000149011612): either text, read as a
// float, is the stored value, where read as a double only the exact one is.
bool is_mysql_float(SqlDialect dialect, const GridColumn& column) {
  if (dialect != SqlDialect::MySql) return false;
  const std::string_view type = column.data_type;
  return ascii_iequals(type.substr(0, type.find_first_of("( ")), "float");
}

// Conditions that the row still holds the values the grid loaded, compared
// byte for byte on their text form. A cut value adds none: only its prefix
// is known.
Result<std::vector<std::string>> loaded_value_conditions(ColumnTexts& texts, std::span<const GridColumn> columns,
                                                         std::span<const CellEdit> original, Params& params) {
  const SqlDialect dialect = texts.dialect();
  std::vector<std::string> conditions;
  conditions.reserve(original.size());
  // A row names a few columns: a list is searched faster than a set is filled.
  std::vector<const GridColumn*> seen;
  seen.reserve(original.size());
  for (const CellEdit& loaded : original) {
    auto found = find_column(columns, loaded.column);
    if (!found) return fail(std::move(found.error()));
    if (std::find(seen.begin(), seen.end(), *found) != seen.end()) {
      return fail(VeskError::other("An original column value is provided twice"));
    }
    seen.push_back(*found);
    const std::string& text = texts.text(**found);
    if (!loaded.value) {
      conditions.push_back("(" + text + ") IS NULL");
      continue;
    }
    if (parse_cut_marker(*loaded.value)) continue;
    const std::string p = plain_placeholder(dialect, params, loaded.value);
    if (is_mysql_float(dialect, **found)) {
      conditions.push_back(fmt::format("{} = CAST({} AS FLOAT)", texts.name(**found), p));
      continue;
    }
    switch (dialect) {
      case SqlDialect::MySql:
        conditions.push_back(
            texts.compared(**found, [&] { return fmt::format("CAST({} AS BINARY) = CAST({} AS BINARY)", text, p); }));
        break;
      case SqlDialect::Sqlite: {
        // The text expression gives numbers as they are stored; as text they
        // compare with the bound text.
        const std::string& compared = texts.compared(
            **found, [&] { return fmt::format("CAST(({}) AS TEXT) COLLATE BINARY = {} COLLATE BINARY", text, p); });
        const std::optional<std::string> number = real_literal_text(*loaded.value);
        if (!number) {
          conditions.push_back(compared);
          break;
        }
        // A real's loaded text has more digits than SQLite's text of it, so
        // a real is compared as the number that text reads back as.
        const std::string& col = texts.name(**found);
        const std::string as_number = plain_placeholder(dialect, params, *number);
        // The placeholders stand in the order they were bound.
        conditions.push_back(fmt::format("(CASE WHEN typeof({0}) <> 'real' THEN {1} ELSE {0} = CAST({2} AS REAL) END)",
                                         col, compared, as_number));
        break;
      }
      default: conditions.push_back(fmt::format("({0}) COLLATE \"C\" = {1}::text COLLATE \"C\"", text, p));
    }
  }
  return conditions;
}

// "<column> = <placeholder>" for each key column. The key values are the
// database's own texts of the row, bound as read: a value that the cell
// checks would refuse as input (NaN, money, a yes/no column holding 2) still
// names its row.
Result<std::vector<std::string>> key_conditions(ColumnTexts& texts, const std::vector<const GridColumn*>& key_columns,
                                                const CastTypes& cast_types, std::span<const std::string> key,
                                                Params& params) {
  const SqlDialect dialect = texts.dialect();
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < key_columns.size(); ++i) {
    const GridColumn& column = *key_columns[i];
    if (is_binary_cell_text(key[i])) return fail(VeskError::other("This row has a binary primary key, so it is read only"));
    if (is_mysql_float(dialect, column)) {
      parts.push_back(texts.name(column) + " = CAST(" +
                      plain_placeholder(dialect, params, key[i]) + " AS FLOAT)");
      continue;
    }
    parts.push_back(texts.name(column) + " = " + row_value_placeholder(texts, column, cast_types, params, key[i]));
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

// The length of the parts joined by a separator of `separator` bytes.
std::size_t text_length(const std::vector<std::string>& parts, std::size_t separator) {
  std::size_t length = parts.empty() ? 0 : separator * (parts.size() - 1);
  for (const std::string& part : parts) length += part.size();
  return length;
}

void append_joined(std::string& out, const std::vector<std::string>& parts, std::string_view separator) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
}

// The change number, when the table has more than one change.
VeskError numbered(VeskError error, std::uint64_t change, std::uint64_t total) {
  if (total <= 1) return error;
  const std::string number = fmt::format("Change {} of {}", change, total);
  std::string detail = error.detail ? number + ": " + *error.detail : number;
  return std::move(error).with_detail(std::move(detail));
}

std::size_t non_null_count(std::span<const CellEdit> cells) {
  return static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [](const CellEdit& c) { return c.value.has_value(); }));
}

}  // namespace

std::string sqlite_untyped_value(std::string_view operand) {
  return fmt::format("CASE WHEN CAST(CAST({0} AS NUMERIC) AS TEXT) = {0} THEN CAST({0} AS NUMERIC) ELSE {0} END",
                     operand);
}

std::size_t statement_parameter_limit(SqlDialect dialect) {
  return dialect == SqlDialect::Sqlite ? 32766 : 65535;
}

Result<std::vector<RowStatement>> build_row_edit_sql(SqlDialect dialect, const TableRef& table,
                                                     std::span<const GridColumn> columns, const CastTypes& cast_types,
                                                     std::span<const RowUpdate> updates,
                                                     std::span<const RowInsert> inserts,
                                                     std::span<const RowDelete> deletes) {
  const std::vector<const GridColumn*> key_columns = ordered_key_columns(columns);
  if (key_columns.empty()) {
    return fail(VeskError::other("This table has no primary key, so it is read only")
                    .with_hint("Rows can only be changed in tables that have a primary key or a unique key on "
                               "required columns."));
  }
  const EngineKind engine = dialect;
  const std::string target = quote_qualified(dialect, table);
  const std::uint64_t total = deletes.size() + updates.size() + inserts.size();
  const std::size_t limit = statement_parameter_limit(dialect);
  std::vector<RowStatement> statements;
  // A delete statement carries many rows; an update or insert one.
  statements.reserve(updates.size() + inserts.size() + (deletes.empty() ? 0 : 1));
  ColumnTexts texts(dialect, columns);

  // Deletions, gathered into batches.
  std::set<std::vector<std::string>> deleted_keys;
  std::vector<std::string> batch_rows;
  Params batch_params;
  std::uint64_t batch_first = 0;
  const auto close_batch = [&] {
    const std::uint64_t n = batch_rows.size();
    statements.push_back(RowStatement{RowEffect::remove(n), "DELETE FROM " + target + " WHERE " + join(batch_rows, " OR "),
                                      std::move(batch_params), fmt::format("{} selected rows", n), batch_first, total});
    batch_rows.clear();
    batch_params = {};
  };
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    const RowDelete& row = deletes[i];
    if (!deleted_keys.insert(row.key).second) return fail(VeskError::other("This row is selected for deletion twice"));
    if (row.key.size() != key_columns.size()) {
      return fail(VeskError::other("The row key does not match the table's primary key"));
    }
    const std::size_t row_params = row.key.size() + non_null_count(row.original);
    if (batch_rows.size() >= max_rows_per_delete ||
        (!batch_rows.empty() && batch_params.size() + row_params > limit)) {
      close_batch();
    }
    if (batch_rows.empty()) batch_first = i + 1;
    auto keys = key_conditions(texts, key_columns, cast_types, row.key, batch_params);
    if (!keys) return fail(std::move(keys.error()));
    auto loaded = loaded_value_conditions(texts, columns, row.original, batch_params);
    if (!loaded) return fail(std::move(loaded.error()));
    keys->insert(keys->end(), loaded->begin(), loaded->end());
    batch_rows.push_back("(" + join(*keys, " AND ") + ")");
  }
  if (!batch_rows.empty()) close_batch();

  // Updates, numbered after the deletions.
  const std::string update_prefix = "UPDATE " + target + " SET ";
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const RowUpdate& row = updates[i];
    const std::uint64_t change = deletes.size() + i + 1;
    const auto refuse = [&](VeskError error) { return fail(numbered(std::move(error), change, total)); };
    if (row.values.empty()) return refuse(VeskError::other("There is nothing to change in this row"));
    if (row.key.size() != key_columns.size()) {
      return refuse(std::move(VeskError::other("The row key does not match the table's primary key"))
                        .with_detail(fmt::format("expected {} values, got {}", key_columns.size(), row.key.size())));
    }
    auto typed = validate_cell_values(engine, columns, row.values, false, false);
    if (!typed) return refuse(std::move(typed.error()));
    Params params;
    std::vector<std::string> items;
    for (TypedCellValue& value : *typed) {
      items.push_back(texts.name(*value.column) + " = " +
                      row_value_placeholder(texts, *value.column, cast_types, params, std::move(value.value)));
    }
    auto conditions = key_conditions(texts, key_columns, cast_types, row.key, params);
    if (!conditions) return refuse(std::move(conditions.error()));
    auto loaded = loaded_value_conditions(texts, columns, row.original, params);
    if (!loaded) return refuse(std::move(loaded.error()));
    conditions->insert(conditions->end(), std::make_move_iterator(loaded->begin()), std::make_move_iterator(loaded->end()));
    std::string sql;
    sql.reserve(update_prefix.size() + text_length(items, 2) + 7 + text_length(*conditions, 5));
    sql += update_prefix;
    append_joined(sql, items, ", ");
    sql += " WHERE ";
    append_joined(sql, *conditions, " AND ");
    std::string label = row.key.size() == 1 ? row.key.front() : join(row.key, ", ");
    statements.push_back(
        RowStatement{RowEffect::update(), std::move(sql), std::move(params), std::move(label), change, total});
  }

  // New rows, numbered after the updates.
  for (std::size_t i = 0; i < inserts.size(); ++i) {
    const std::uint64_t change = deletes.size() + updates.size() + i + 1;
    auto typed = validate_cell_values(engine, columns, inserts[i].cells, true, false);
    if (!typed) return fail(numbered(std::move(typed.error()), change, total));
    Params params;
    std::string sql;
    if (typed->empty()) {
      sql = dialect == SqlDialect::MySql ? "INSERT INTO " + target + " () VALUES ()"
                                         : "INSERT INTO " + target + " DEFAULT VALUES";
    } else {
      std::vector<std::string> names, values;
      for (TypedCellValue& value : *typed) {
        names.push_back(texts.name(*value.column));
        values.push_back(row_value_placeholder(texts, *value.column, cast_types, params, std::move(value.value)));
      }
      sql = "INSERT INTO " + target + " (" + join(names, ", ") + ") VALUES (" + join(values, ", ") + ")";
    }
    statements.push_back(RowStatement{RowEffect::insert(), std::move(sql), std::move(params), "", change, total});
  }
  return statements;
}

Result<TableQuery> build_row_key_filter(SqlDialect dialect, const TableRef& table,
                                        std::span<const GridColumn> columns, std::span<const std::string> key,
                                        std::string_view column) {
  auto found = find_column(columns, column);
  if (!found) return fail(std::move(found.error()));
  const std::vector<const GridColumn*> key_columns = ordered_key_columns(columns);
  if (key_columns.empty() || key_columns.size() != key.size()) {
    return fail(VeskError::other("The row key does not match the table's key"));
  }
  TableFilter filter;
  for (std::size_t i = 0; i < key_columns.size(); ++i) {
    filter.conditions.push_back({key_columns[i]->name, key[i], FilterOp::KeyEquals});
  }
  ParamList params(dialect);
  auto where = build_where_clause(dialect, columns, filter, params);
  if (!where) return fail(std::move(where.error()));
  return TableQuery{fmt::format("SELECT {} FROM {}{} LIMIT 1", column_text_expr(dialect, **found),
                                quote_qualified(dialect, table), *where),
                    std::move(params).take(), {}};
}

}  // namespace vesk::core
