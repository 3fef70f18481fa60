#include "core/dialect/row_edits.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text/utf8.h"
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

// How one bound value stands in its statement, chosen as it is bound. The
// text is made from these alone, never from the values: rows bound alike
// share one text, made once, and a text cannot disagree with the order its
// values were bound in.
enum class Form : char {
  // A new value or a key value.
  Plain,
  PgCast,         // to the type the caller gave for the column
  PgTyped,        // to the column's own type
  MySqlBit,       // a yes/no into a BIT column, as a number
  SqliteUntyped,  // into a column without a declared type
  MySqlFloatKey,  // a key of a MySQL FLOAT column
  // The condition that a column still holds its loaded value.
  LoadedNull,  // binds nothing
  LoadedMySqlFloat,
  LoadedMySql,
  LoadedSqliteText,
  LoadedSqliteReal,  // binds the text, then the number it reads back as
  LoadedPg,
  // Ends an update's new values.
  ValuesEnd,
};

struct Bound {
  const GridColumn* column = nullptr;
  Form form = Form::Plain;

  friend bool operator==(const Bound&, const Bound&) = default;
};

using Shape = std::vector<Bound>;

struct ShapeHash {
  std::size_t operator()(const Shape& shape) const {
    std::size_t h = shape.size();
    for (const Bound& b : shape) {
      h = h * 1000003u ^ std::hash<const GridColumn*>()(b.column) ^ static_cast<std::size_t>(b.form);
    }
    return h;
  }
};

bool is_loaded_form(Form form) { return form >= Form::LoadedNull && form < Form::ValuesEnd; }

// A loaded text that a real can have, as SQLite reads it back: "Inf" is
// SQLite's text of an infinity, which only 9e999 reads back as.
std::optional<std::string> real_literal_text(std::string_view text) {
  if (text == "Inf") return "9e999";
  if (text == "-Inf") return "-9e999";
  if (is_finite_number_text(text)) return std::string(text);
  return std::nullopt;
}

// A MySQL FLOAT, whose text in a query's result has six digits (0.1), while
// the grid reads it exactly (0.10000000149011612): either text, read as a
// float, is the stored value, where read as a double only the exact one is.
bool is_mysql_float(SqlDialect dialect, const GridColumn& column) {
  if (dialect != SqlDialect::MySql) return false;
  const std::string_view type = column.data_type;
  return ascii_iequals(type.substr(0, type.find_first_of("( ")), "float");
}

// Binds a new value or a key value for a column, cast to the column's type
// where the dialect needs that.
void bind_value(SqlDialect dialect, const GridColumn& column, const CastTypes& cast_types, Params& params,
                std::optional<std::string> value, Shape& shape) {
  // The database gets the text itself, never its marked form.
  params.push_back(unmarked_cell(std::move(value)));
  Form form = Form::Plain;
  if (dialect == SqlDialect::Postgres) {
    if (cast_types.contains(column.name)) {
      form = Form::PgCast;
    } else if (!column.data_type.empty()) {
      form = Form::PgTyped;
    }
  } else if (dialect == SqlDialect::MySql && column.value_class == ValueClass::Bool &&
             ascii_iequals(column.data_type, "bit")) {
    form = Form::MySqlBit;
  } else if (dialect == SqlDialect::Sqlite && column.data_type.empty() && params.back()) {
    form = Form::SqliteUntyped;
  }
  shape.push_back({&column, form});
}

// The key values, one per key column. They are the database's own texts of
// the row, bound as read: a value that the cell checks would refuse as input
// (NaN, money, a yes/no column holding 2) still names its row.
Result<void> bind_key(SqlDialect dialect, const std::vector<const GridColumn*>& key_columns,
                      const CastTypes& cast_types, std::span<const std::string> key, Params& params, Shape& shape) {
  for (std::size_t i = 0; i < key_columns.size(); ++i) {
    const GridColumn& column = *key_columns[i];
    if (is_binary_cell_text(key[i])) return fail(VeskError::other("This row has a binary primary key, so it is read only"));
    if (is_mysql_float(dialect, column)) {
      params.emplace_back(key[i]);
      shape.push_back({&column, Form::MySqlFloatKey});
      continue;
    }
    bind_value(dialect, column, cast_types, params, key[i], shape);
  }
  return {};
}

// The values the grid loaded, for the conditions that the row still holds
// them, compared byte for byte on their text form. A cut value adds none:
// only its prefix is known.
Result<void> bind_loaded(SqlDialect dialect, std::span<const GridColumn> columns, std::span<const CellEdit> original,
                         Params& params, Shape& shape) {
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
    const GridColumn& column = **found;
    if (!loaded.value) {
      shape.push_back({&column, Form::LoadedNull});
      continue;
    }
    // A cut value, or one holding bytes that are not UTF-8 (its text may
    // not survive the road to the server and back), is not compared.
    if (parse_cut_marker(*loaded.value) || !base::is_valid_utf8(*loaded.value)) continue;
    params.push_back(loaded.value);
    if (is_mysql_float(dialect, column)) {
      shape.push_back({&column, Form::LoadedMySqlFloat});
      continue;
    }
    switch (dialect) {
      case SqlDialect::MySql: shape.push_back({&column, Form::LoadedMySql}); break;
      case SqlDialect::Sqlite:
        // A real's loaded text has more digits than SQLite's text of it, so
        // a real is also compared as the number that text reads back as.
        if (std::optional<std::string> number = real_literal_text(*loaded.value)) {
          params.push_back(std::move(number));
          shape.push_back({&column, Form::LoadedSqliteReal});
        } else {
          shape.push_back({&column, Form::LoadedSqliteText});
        }
        break;
      default: shape.push_back({&column, Form::LoadedPg});
    }
  }
  return {};
}

// The texts of bound values, each at the place its value was bound.
class BoundTexts {
 public:
  BoundTexts(ColumnTexts& texts, const CastTypes& cast_types, std::size_t bound_before)
      : texts_(texts), cast_types_(cast_types), position_(bound_before) {}

  // The placeholder of a new value or a key value.
  std::string value(const Bound& b) {
    const std::string p = next();
    switch (b.form) {
      case Form::PgCast: return p + "::" + cast_types_.find(b.column->name)->second;
      case Form::PgTyped: return p + "::" + texts_.type(*b.column);
      case Form::MySqlBit: return "CAST(? AS UNSIGNED)";
      case Form::SqliteUntyped: return sqlite_untyped_value("?" + std::to_string(position_));
      case Form::MySqlFloatKey: return "CAST(" + p + " AS FLOAT)";
      default: return p;
    }
  }

  // "<column> = <placeholder>" for a key value, or the loaded value's
  // condition.
  std::string condition(const Bound& b) {
    if (!is_loaded_form(b.form)) {
      const std::string placed = value(b);
      // Outside the ISO DateStyle a timestamptz text names its zone by an
      // abbreviation, which the server may read as another zone's ("IST"
      // of Asia/Kolkata reads as Israel's). The row is the one whose own
      // text under the save's settings is the key's; the read instant,
      // never more than a day of zone offsets away, keeps the index in use.
      if (texts_.dialect() == SqlDialect::Postgres && b.column->data_type == "timestamptz" &&
          (b.form == Form::PgTyped || b.form == Form::PgCast)) {
        // The value is bound as text: typed by its first use, it would be
        // compared as the misread instant's text.
        const std::string text = fmt::format("${}::text", position_);
        const std::string instant = text + "::" + (b.form == Form::PgCast ? cast_types_.find(b.column->name)->second
                                                                          : texts_.type(*b.column));
        return fmt::format("({0} BETWEEN {1} - interval '27 hours' AND {1} + interval '27 hours') AND ({2}) COLLATE "
                           "\"C\" = {3} COLLATE \"C\"",
                           texts_.name(*b.column), instant, texts_.text(*b.column), text);
      }
      return texts_.name(*b.column) + " = " + placed;
    }
    const GridColumn& column = *b.column;
    const std::string& text = texts_.text(column);
    switch (b.form) {
      case Form::LoadedNull: return "(" + text + ") IS NULL";
      case Form::LoadedMySqlFloat: return fmt::format("{} = CAST({} AS FLOAT)", texts_.name(column), next());
      case Form::LoadedMySql:
        next();
        return texts_.compared(column, [&] { return fmt::format("CAST({} AS BINARY) = CAST(? AS BINARY)", text); });
      case Form::LoadedSqliteText: next(); return sqlite_compared(column, text);
      case Form::LoadedSqliteReal: {
        next();
        const std::string& compared = sqlite_compared(column, text);
        // The placeholders stand in the order they were bound.
        return fmt::format("(CASE WHEN typeof({0}) <> 'real' THEN {1} ELSE {0} = CAST({2} AS REAL) END)",
                           texts_.name(column), compared, next());
      }
      default: return fmt::format("({0}) COLLATE \"C\" = {1}::text COLLATE \"C\"", text, next());
    }
  }

 private:
  std::string next() {
    ++position_;
    return texts_.dialect() == SqlDialect::Postgres ? "$" + std::to_string(position_) : "?";
  }
  // The text expression gives numbers as they are stored; as text they
  // compare with the bound text.
  const std::string& sqlite_compared(const GridColumn& column, const std::string& text) {
    return texts_.compared(
        column, [&] { return fmt::format("CAST(({}) AS TEXT) COLLATE BINARY = ? COLLATE BINARY", text); });
  }

  ColumnTexts& texts_;
  const CastTypes& cast_types_;
  std::size_t position_;
};

// The conditions of a row's key values and loaded values, bound from
// `bound_before` on.
std::vector<std::string> conditions_text(ColumnTexts& texts, const CastTypes& cast_types, std::span<const Bound> bounds,
                                         std::size_t bound_before) {
  BoundTexts made(texts, cast_types, bound_before);
  std::vector<std::string> parts;
  parts.reserve(bounds.size());
  for (const Bound& b : bounds) parts.push_back(made.condition(b));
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
  Shape shape;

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
    const std::size_t bound_before = batch_params.size();
    shape.clear();
    if (auto keyed = bind_key(dialect, key_columns, cast_types, row.key, batch_params, shape); !keyed) {
      return fail(std::move(keyed.error()));
    }
    if (auto loaded = bind_loaded(dialect, columns, row.original, batch_params, shape); !loaded) {
      return fail(std::move(loaded.error()));
    }
    batch_rows.push_back("(" + join(conditions_text(texts, cast_types, shape, bound_before), " AND ") + ")");
  }
  if (!batch_rows.empty()) close_batch();

  // Updates, numbered after the deletions. Rows of one shape (most of a
  // paste) share their text.
  const std::string update_prefix = "UPDATE " + target + " SET ";
  std::unordered_map<Shape, std::string, ShapeHash> update_texts;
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
    params.reserve(typed->size() + row.key.size() + row.original.size());
    shape.clear();
    for (TypedCellValue& value : *typed) {
      bind_value(dialect, *value.column, cast_types, params, std::move(value.value), shape);
    }
    const std::size_t value_count = shape.size();
    shape.push_back({nullptr, Form::ValuesEnd});
    if (auto keyed = bind_key(dialect, key_columns, cast_types, row.key, params, shape); !keyed) {
      return refuse(std::move(keyed.error()));
    }
    if (auto loaded = bind_loaded(dialect, columns, row.original, params, shape); !loaded) {
      return refuse(std::move(loaded.error()));
    }
    auto [known, fresh] = update_texts.try_emplace(shape);
    if (fresh) {
      BoundTexts made(texts, cast_types, 0);
      std::vector<std::string> items;
      items.reserve(value_count);
      for (std::size_t v = 0; v < value_count; ++v) {
        items.push_back(texts.name(*shape[v].column) + " = " + made.value(shape[v]));
      }
      const std::vector<std::string> conditions =
          conditions_text(texts, cast_types, std::span(shape).subspan(value_count + 1), value_count);
      std::string& sql = known->second;
      sql.reserve(update_prefix.size() + text_length(items, 2) + 7 + text_length(conditions, 5));
      sql += update_prefix;
      append_joined(sql, items, ", ");
      sql += " WHERE ";
      append_joined(sql, conditions, " AND ");
    }
    std::string sql = known->second;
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
      shape.clear();
      for (TypedCellValue& value : *typed) {
        bind_value(dialect, *value.column, cast_types, params, std::move(value.value), shape);
      }
      BoundTexts made(texts, cast_types, 0);
      std::vector<std::string> names, values;
      for (const Bound& b : shape) {
        names.push_back(texts.name(*b.column));
        values.push_back(made.value(b));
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
