/*
 * Turns a table filter into a WHERE clause whose values travel separately in a ParamList.
 * build_where_clause sends each condition through condition_sql, which resolves the column or JSON
 * path to a Subject, has the value checked and given its cast as an Operand, and joins both sides
 * with the operator. MySQL and SQLite match "?" to values by position, so values must be bound in
 * the order their placeholders stand in the text; that is why many expressions are built in
 * separate statements. like_contains_pattern stands apart and writes a finished literal instead of
 * binding.
 */
#include "core/dialect/filter.h"

#include <optional>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/quoting.h"
#include "core/dialect/value_texts.h"

namespace vesk::core {

namespace {

const GridColumn* find_exact(std::span<const GridColumn> columns, std::string_view name) {
  auto found = find_column(columns, name);
  return found ? *found : nullptr;
}

VeskError no_such_column(std::string_view name) {
  return std::move(VeskError::other("That column does not exist")).with_detail(std::string(name));
}

std::string text_of(SqlDialect dialect, std::string_view expr) { return text_expression(dialect, expr); }

// SQLite's LOWER folds only A to Z, so the pattern is folded the same way.
std::string lower_for(SqlDialect dialect, std::string_view text) {
  return dialect == SqlDialect::Sqlite ? ascii_lower(text) : base::to_lower_unicode(text);
}

// Makes the wildcards literal with "!" as the escape character, which itself has to be doubled:
// "5%_!" becomes "5!%!_!!". The result means this only in a LIKE that carries ESCAPE '!'.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  return out;
}

// Folding to lower case matches the LOWER() that callers put around the column. "A_b" gives
// "%a!_b%", or "a!_b%" when only the start has to match; the added "%" stays unescaped because it
// goes on after escape_like.
std::string contains_pattern(SqlDialect dialect, std::string_view value, bool starts) {
  const std::string body = escape_like(lower_for(dialect, value));
  return starts ? body + "%" : "%" + body + "%";
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Writes the path as a PostgreSQL text array literal: the segments a and "b c" give {a,"b c"}.
// Quotes are needed where a character has a meaning in array syntax or where blanks could be lost.
// Empty segments do not arrive here, as resolve_filter_column refuses them first.
std::string pg_path_literal(const std::vector<std::string>& segments) {
  std::string out = "{";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& segment = segments[i];
    bool quote = false;
    for (char c : segment) {
      if (c == '"' || c == ',' || c == '\\' || c == '{' || c == '}' || is_ascii_space(c)) quote = true;
    }
    // An unquoted NULL element of an array literal is SQL NULL, not the key.
    if (ascii_lower(segment) == "null") quote = true;
    if (!quote) {
      out += segment;
      continue;
    }
    out += '"';
    for (char c : segment) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// Writes the path for MySQL and SQLite, with each segment as a quoted key: a and 0 give $."a"."0".
// Because digits are quoted too, they name an object key and not an array position.
std::string json_path_literal(const std::vector<std::string>& segments) {
  std::string out = "$";
  for (const std::string& segment : segments) {
    out += ".\"";
    for (char c : segment) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

// The column side of one condition. A JSON path's extraction carries a bound
// path: PostgreSQL numbers its placeholders, so one binding serves every use,
// while each "?" needs its own, so there the path is bound at every use.
struct Subject {
  // A copy, not a reference into the caller's columns, because a JSON path replaces its type with
  // text.
  GridColumn column;
  std::string quoted;
  std::optional<std::string> path;
  std::optional<std::string> pg_placeholder;

  // Outside PostgreSQL every call on a path binds the path once more, so call it exactly once for
  // each place the expression appears, and in the order of the text. "Is not" on a path, for
  // instance, binds path, path, value. A plain column binds nothing.
  std::string expr(SqlDialect dialect, ParamList& params) {
    if (!path) return quoted;
    switch (dialect) {
      case SqlDialect::MySql: return "JSON_UNQUOTE(JSON_EXTRACT(" + quoted + ", " + params.bind(*path) + "))";
      case SqlDialect::Sqlite: return "json_extract(" + quoted + ", " + params.bind(*path) + ")";
      default:
        if (!pg_placeholder) pg_placeholder = params.bind(*path);
        return "(" + quoted + "::jsonb #>> " + *pg_placeholder + "::text[])";
    }
  }
};

Result<Subject> resolve_filter_column(SqlDialect dialect, std::span<const GridColumn> columns, std::string_view text) {
  // The full text is tried as a name first, so a column really called "a.b" wins over the path b
  // inside a column a.
  if (const GridColumn* column = find_exact(columns, text)) return Subject{*column, quote_ident(dialect, text), {}, {}};
  const std::size_t dot = text.find('.');
  const std::string_view head = text.substr(0, dot);
  const GridColumn* column = find_exact(columns, head);
  if (column == nullptr) return fail(no_such_column(head));
  std::vector<std::string> segments;
  // A dot is certain here: without one, head equals the whole text, which was not found above, and
  // the function has already returned. "data.user.name" gives the column data and the segments
  // user and name.
  for (std::size_t start = dot + 1;;) {
    const std::size_t next = text.find('.', start);
    segments.emplace_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  bool empty_segment = false;
  for (const std::string& segment : segments) empty_segment = empty_segment || segment.empty();
  // Only JSON columns can be followed by a path, and "data." or "data..x" is refused because it
  // holds an empty segment.
  if (column->value_class != ValueClass::Json || empty_segment) return fail(no_such_column(text));
  Subject subject{*column, quote_ident(dialect, column->name), {}, {}};
  // The extraction is compared as text whatever the JSON held, so typed_operand adds no number or
  // date cast and makes no input check. In PostgreSQL, "10" therefore comes before "9" on a path.
  subject.column.data_type = "text";
  subject.column.value_class = ValueClass::Text;
  subject.path = dialect == SqlDialect::Postgres ? pg_path_literal(segments) : json_path_literal(segments);
  return subject;
}

// How one value is compared with a column: the left side as written or read
// as text, the bound text, and the cast around its placeholder.
struct Operand {
  // PgText and SqliteText cast the column side to text, for types whose value is not given a cast
  // of its own; Plain leaves it as it is.
  enum class Left : std::uint8_t { Plain, PgText, SqliteText };
  Left left = Left::Plain;
  std::string bound;
  std::string before;
  std::string after;

  // Binds on each call, so call it once per placeholder, and after the left side is written when
  // that side may bind a path.
  std::string right(ParamList& params) const { return before + params.bind(bound) + after; }
};

std::string left_of(SqlDialect dialect, Subject& subject, Operand::Left left, ParamList& params) {
  switch (left) {
    case Operand::Left::PgText: return subject.expr(dialect, params) + "::text";
    case Operand::Left::SqliteText: return "CAST(" + subject.expr(dialect, params) + " AS TEXT)";
    default: return subject.expr(dialect, params);
  }
}

// Trims the value and drops a leading plus, so " +5 " is bound as "5". Text that is no finite
// number fails here, before it can reach a cast.
Result<std::string> number_text(std::string_view value) {
  const std::string_view trimmed = base::trim_white_space(value);
  if (!is_finite_number_text(trimmed)) return fail(VeskError::other("That is not a number"));
  return std::string(trimmed.starts_with('+') ? trimmed.substr(1) : trimmed);
}

// Chooses cast and column side from the column's type, and checks the value where the type calls
// for it. It binds nothing, so a refused value adds nothing to the parameters. The column side
// depends on the type alone and never on the value, which the IN list in build_where_clause relies
// on.
Result<Operand> typed_operand(SqlDialect dialect, const GridColumn& column, std::string_view value) {
  const std::string type = ascii_lower(column.data_type);
  const ValueClass vc = column.value_class;
  const std::string trimmed(base::trim_white_space(value));
  const bool numeric = vc == ValueClass::Integer || vc == ValueClass::Numeric;
  if (dialect == SqlDialect::Postgres) {
    if (vc == ValueClass::Text && (type == "text" || type == "name" || type == "bpchar" || type == "varchar" || type.empty())) {
      return Operand{Operand::Left::Plain, std::string(value), "", ""};
    }
    if (vc == ValueClass::Integer) {
      auto number = number_text(value);
      if (!number) return fail(std::move(number.error()));
      // A fraction is legal input for an integer column: "2.5" is compared as numeric, where a
      // bigint cast would make the server reject the statement.
      const char* cast = is_whole_number_text(*number) ? "::bigint" : "::numeric";
      return Operand{Operand::Left::Plain, std::move(*number), "", cast};
    }
    if (vc == ValueClass::Numeric) {
      auto number = number_text(value);
      if (!number) return fail(std::move(number.error()));
      // A float is compared in its own width: 0.1 as a float4 is not the
      // float8 0.1.
      const std::string cast = (type == "float4" || type == "float8") ? "::" + type
                               : type == "money"                     ? "::money"
                                                                     : "::numeric";
      return Operand{Operand::Left::Plain, std::move(*number), "", cast};
    }
    if (vc == ValueClass::Bool) {
      const auto yes = parse_yes_no_text(value);
      if (!yes) return fail(VeskError::other("Use yes or no"));
      return Operand{Operand::Left::Plain, *yes ? "true" : "false", "", "::boolean"};
    }
    // Only these exact type names get a cast; other date and time types, such as interval, go on
    // to the text comparison at the end of this branch.
    if (vc == ValueClass::DateTime &&
        (type == "date" || type == "time" || type == "timetz" || type == "timestamp" || type == "timestamptz")) {
      return Operand{Operand::Left::Plain, trimmed, "", "::" + type};
    }
    if (vc == ValueClass::Uuid) {
      if (!is_uuid_text(trimmed)) {
        return fail(VeskError::other("Use a unique ID like 123e4567-e89b-12d3-a456-426614174000"));
      }
      return Operand{Operand::Left::Plain, trimmed, "", "::uuid"};
    }
    // As jsonb, documents compare by content, so spacing and key order do not matter. PostgreSQL
    // has no equality operator for plain json, so that type falls through to the text comparison.
    if (vc == ValueClass::Json && type == "jsonb") return Operand{Operand::Left::Plain, std::string(value), "", "::jsonb"};
    // The fallback for types without a rule above: the column is cast to text and compared with
    // the value as given, untrimmed.
    return Operand{Operand::Left::PgText, std::string(value), "", ""};
  }
  if (dialect == SqlDialect::MySql) {
    if (numeric) {
      auto number = number_text(value);
      if (!number) return fail(std::move(number.error()));
      // Without the cast MySQL would compare a number column with a string as floating point,
      // which can make long numbers look equal. DECIMAL(65, 30) leaves 35 digits before the point
      // and 30 after it.
      return Operand{Operand::Left::Plain, std::move(*number), "CAST(", " AS DECIMAL(65, 30))"};
    }
    if (vc == ValueClass::DateTime) {
      // The (6) keeps microseconds; a bare DATETIME would round the fraction away, and a value
      // with one would miss its row.
      if (type == "datetime" || type == "timestamp") return Operand{Operand::Left::Plain, trimmed, "CAST(", " AS DATETIME(6))"};
      if (type == "date") return Operand{Operand::Left::Plain, trimmed, "CAST(", " AS DATE)"};
      if (type == "time") return Operand{Operand::Left::Plain, trimmed, "CAST(", " AS TIME(6))"};
      return Operand{Operand::Left::Plain, trimmed, "", ""};
    }
    if (vc == ValueClass::Json) return Operand{Operand::Left::Plain, std::string(value), "CAST(", " AS JSON)"};
    return Operand{Operand::Left::Plain, std::string(value), "", ""};
  }
  if (numeric) {
    auto number = number_text(value);
    if (!number) return fail(std::move(number.error()));
    return Operand{Operand::Left::Plain, std::move(*number), "", ""};
  }
  if (vc == ValueClass::Other) return Operand{Operand::Left::SqliteText, std::string(value), "", ""};
  return Operand{Operand::Left::Plain, std::string(value), "", ""};
}

// A key value as the save binds it: the database's own text of the row, in
// the column's own type, never read as the owner's input, so that a float
// key, NaN, money and a yes/no column holding 2 all name their rows. Other
// kinds of value compare as the filter types them.
Result<Operand> key_operand(SqlDialect dialect, const GridColumn& column, std::string_view value) {
  const ValueClass vc = column.value_class;
  const bool number = vc == ValueClass::Integer || vc == ValueClass::Numeric;
  std::string bound(value);
  switch (dialect) {
    case SqlDialect::Postgres:
      // The number types are built in, so their names need no schema.
      if (number && !column.data_type.empty()) {
        return Operand{Operand::Left::Plain, std::move(bound), "", "::" + quote_ident(dialect, column.data_type)};
      }
      break;
    case SqlDialect::MySql:
      // A bit column holds a number, so the key text is cast to one instead of being compared as a
      // string.
      if (vc == ValueClass::Bool && ascii_lower(column.data_type) == "bit") {
        return Operand{Operand::Left::Plain, std::move(bound), "CAST(", " AS UNSIGNED)"};
      }
      if (number || vc == ValueClass::Bool) return Operand{Operand::Left::Plain, std::move(bound), "", ""};
      break;
    default:
      if (number || vc == ValueClass::Bool) return Operand{Operand::Left::Plain, std::move(bound), "", ""};
      break;
  }
  // Reached by text, dates, IDs and JSON, and by PostgreSQL's booleans; these get the same checks
  // and casts as typed input.
  return typed_operand(dialect, column, value);
}

// Whether a value of the column can carry a time of day, so that a bare day has to match a whole
// range. In SQLite each DateTime column not declared "date" counts; for PostgreSQL the prefix also
// covers timestamptz.
bool has_date_time_type(SqlDialect dialect, const GridColumn& column) {
  if (column.value_class != ValueClass::DateTime) return false;
  const std::string type = ascii_lower(column.data_type);
  switch (dialect) {
    case SqlDialect::MySql: return type == "datetime" || type == "timestamp";
    case SqlDialect::Sqlite: return type != "date";
    default: return type.size() >= 9 && type.starts_with("timestamp");
  }
}

// The day and the day after it, when a day range applies to the comparison.
std::optional<std::pair<std::string, std::string>> day_range_of(SqlDialect dialect, const GridColumn& column,
                                                                std::string_view value) {
  if (!has_date_time_type(dialect, column)) return std::nullopt;
  const std::string_view day = base::trim_white_space(value);
  // No following day means that the value is not a bare day, and the caller then compares it
  // directly.
  auto next = day_after(day);
  if (!next) return std::nullopt;
  return std::pair{std::string(day), std::move(*next)};
}

Result<std::string> compare(SqlDialect dialect, Subject& subject, std::string_view value, std::string_view op,
                            ParamList& params) {
  // The value is checked before the left side is written, so bad input binds nothing, not even a
  // path.
  auto operand = typed_operand(dialect, subject.column, value);
  if (!operand) return fail(std::move(operand.error()));
  std::string sql = left_of(dialect, subject, operand->left, params);
  sql += ' ';
  sql += op;
  sql += ' ';
  sql += operand->right(params);
  return sql;
}

Result<std::string> day_range(SqlDialect dialect, Subject& subject, const std::pair<std::string, std::string>& days,
                              ParamList& params) {
  // Matches from the day's start up to, but not including, the next day: 2024-02-28 gives >=
  // 2024-02-28 and < 2024-02-29, so 23:59:59.999 still matches. Both ends are checked before
  // either is bound. The outer parentheses matter, because "is not" puts NOT in front of the
  // result.
  auto low = typed_operand(dialect, subject.column, days.first);
  if (!low) return fail(std::move(low.error()));
  auto high = typed_operand(dialect, subject.column, days.second);
  if (!high) return fail(std::move(high.error()));
  std::string sql = "(" + left_of(dialect, subject, low->left, params);
  sql += " >= " + low->right(params);
  sql += " AND " + left_of(dialect, subject, high->left, params);
  sql += " < " + high->right(params) + ")";
  return sql;
}

// Yes/no columns of MySQL and SQLite hold numbers or words, not booleans.
Result<std::string> yes_no_condition(SqlDialect dialect, Subject& subject, std::string_view value, bool negate,
                                     ParamList& params) {
  const auto yes = parse_yes_no_text(value);
  if (!yes) return fail(VeskError::other("Use yes or no"));
  // Negation opens two parentheses, which the end of the function closes: (x IS NULL OR NOT (x <>
  // 0)). The NULL test is needed because NOT of an unknown result is not true, and rows with NULL
  // would drop out.
  std::string sql = negate ? "(" + subject.expr(dialect, params) + " IS NULL OR NOT (" : "";
  if (dialect == SqlDialect::MySql) {
    // Any number but zero is a yes in MySQL, so a stored 2 matches yes.
    sql += subject.expr(dialect, params) + (*yes ? " <> 0" : " = 0");
  } else {
    sql += "LOWER(" + text_of(dialect, subject.expr(dialect, params)) + ") IN (";
    // Row 0 holds the words for no and row 1 those for yes. They are in lower case because the
    // column text is folded by LOWER.
    const char* const words[2][3] = {{"false", "f", "0"}, {"true", "t", "1"}};
    for (int i = 0; i < 3; ++i) {
      if (i > 0) sql += ", ";
      sql += params.bind(words[*yes ? 1 : 0][i]);
    }
    sql += ")";
  }
  if (negate) sql += "))";
  return sql;
}

Result<std::string> any_column_condition(SqlDialect dialect, std::span<const GridColumn> columns,
                                         const FilterCondition& condition, ParamList& params) {
  if (condition.op != FilterOp::Contains) return fail(VeskError::other("Any column supports contains"));
  // With no columns there is nothing to search, so the condition matches no row; an empty pair of
  // parentheses would be invalid SQL.
  if (columns.empty()) return std::string("1 = 0");
  const std::string pattern = contains_pattern(dialect, condition.value, false);
  std::string placeholder;
  std::string sql = "(";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += " OR ";
    // PostgreSQL reuses the first numbered placeholder for every column. Elsewhere each "?" takes
    // its own value, so three columns bind the pattern three times.
    if (i == 0 || dialect != SqlDialect::Postgres) placeholder = params.bind(pattern);
    sql += "LOWER(" + text_of(dialect, quote_ident(dialect, columns[i].name)) + ") LIKE " + placeholder + " ESCAPE '!'";
  }
  return sql + ")";
}

Result<std::string> condition_sql(SqlDialect dialect, std::span<const GridColumn> columns,
                                  const FilterCondition& condition, ParamList& params) {
  // This has to come before the name lookup, which would treat the marker as a column name.
  if (condition.column == any_column_marker) return any_column_condition(dialect, columns, condition, params);
  auto resolved = resolve_filter_column(dialect, columns, condition.column);
  if (!resolved) return fail(std::move(resolved.error()));
  Subject& subject = *resolved;
  const FilterOp op = condition.op;
  // A value taken from a cell may be a marked text; the column holds the text.
  const std::string value(unmarked_text(condition.value));

  // A key on a JSON path has no column type to bind in, so it passes on to the plain text
  // comparison in the switch.
  if (op == FilterOp::KeyEquals && !subject.path) {
    auto key = key_operand(dialect, subject.column, value);
    if (!key) return fail(std::move(key.error()));
    return left_of(dialect, subject, key->left, params) + " = " + key->right(params);
  }
  // PostgreSQL is left out because its booleans are compared through a ::boolean cast in
  // typed_operand.
  const bool yes_no_words = dialect != SqlDialect::Postgres && subject.column.value_class == ValueClass::Bool;
  if (yes_no_words && (op == FilterOp::Is || op == FilterOp::KeyEquals || op == FilterOp::IsNot)) {
    return yes_no_condition(dialect, subject, value, op == FilterOp::IsNot, params);
  }

  switch (op) {
    case FilterOp::Contains:
    case FilterOp::Starts:
    case FilterOp::Like: {
      std::string sql = "LOWER(" + text_of(dialect, subject.expr(dialect, params)) + ") LIKE ";
      std::string pattern;
      if (op == FilterOp::Like) {
        // In a typed pattern "%" and "_" keep their meaning as wildcards and only "!" is doubled:
        // "A_%!" becomes "a_%!!". No "%" is added, so the pattern must cover the whole text.
        for (char c : lower_for(dialect, value)) {
          if (c == '!') pattern += '!';
          pattern += c;
        }
      } else {
        pattern = contains_pattern(dialect, value, op == FilterOp::Starts);
      }
      return sql + params.bind(std::move(pattern)) + " ESCAPE '!'";
    }
    case FilterOp::Is: {
      if (auto days = day_range_of(dialect, subject.column, value)) return day_range(dialect, subject, *days, params);
      return compare(dialect, subject, value, "=", params);
    }
    case FilterOp::IsNot: {
      // In SQL, NULL <> 'x' is unknown and not true, so rows without a value would vanish from "is
      // not" without the NULL test.
      std::string sql = "(" + subject.expr(dialect, params) + " IS NULL OR ";
      if (auto days = day_range_of(dialect, subject.column, value)) {
        auto range = day_range(dialect, subject, *days, params);
        if (!range) return range;
        return sql + "NOT " + *range + ")";
      }
      auto differs = compare(dialect, subject, value, "<>", params);
      if (!differs) return differs;
      return sql + *differs + ")";
    }
    case FilterOp::IsEmpty: {
      // The second test reads the column as text, so it is valid for numbers and dates too, where
      // a direct comparison with '' could fail. Finishing this statement before the next keeps a
      // path's two bindings in order.
      std::string sql = "(" + subject.expr(dialect, params) + " IS NULL OR ";
      return sql + text_of(dialect, subject.expr(dialect, params)) + " = '')";
    }
    case FilterOp::IsNotEmpty: {
      std::string sql = "(" + subject.expr(dialect, params) + " IS NOT NULL AND ";
      return sql + text_of(dialect, subject.expr(dialect, params)) + " <> '')";
    }
    case FilterOp::Gt: return compare(dialect, subject, value, ">", params);
    case FilterOp::Lt: return compare(dialect, subject, value, "<", params);
    case FilterOp::Gte: return compare(dialect, subject, value, ">=", params);
    case FilterOp::Lte: return compare(dialect, subject, value, "<=", params);
    // Only a JSON path gets this far; a key on a column returned above.
    case FilterOp::KeyEquals: return compare(dialect, subject, value, "=", params);
    case FilterOp::IsNull: return subject.expr(dialect, params) + " IS NULL";
    case FilterOp::IsNotNull: return subject.expr(dialect, params) + " IS NOT NULL";
  }
  return fail(VeskError::other("Unknown filter operator"));
}

// Several one-condition groups that all test the same column for equality
// become one IN list.
const GridColumn* in_list_column(SqlDialect dialect, std::span<const GridColumn> columns,
                                 const std::vector<std::vector<FilterCondition>>& groups) {
  // A single group gains nothing from a list and takes the ordinary route.
  if (groups.size() < 2) return nullptr;
  for (const auto& group : groups) {
    if (group.size() != 1) return nullptr;
  }
  const FilterCondition& first = groups.front().front();
  for (const auto& group : groups) {
    if (group.front().column != first.column || group.front().op != first.op) return nullptr;
  }
  if (first.op != FilterOp::Is && first.op != FilterOp::KeyEquals) return nullptr;
  if (first.column == any_column_marker) return nullptr;
  // Only an exact column name qualifies, so a JSON path yields null here and its groups are joined
  // with OR.
  const GridColumn* column = find_exact(columns, first.column);
  if (column == nullptr) return nullptr;
  if (dialect != SqlDialect::Postgres && column->value_class == ValueClass::Bool) return nullptr;
  if (first.op == FilterOp::Is && has_date_time_type(dialect, *column)) {
    // A bare day needs a range, which IN cannot express, so one such value sends all groups to the
    // OR form. Keys are exempt, since they name one exact value.
    for (const auto& group : groups) {
      if (day_after(base::trim_white_space(group.front().value))) return nullptr;
    }
  }
  return column;
}

}  // namespace

// In PostgreSQL "::" binds tighter than other operators, so pass a column or an expression in
// parentheses; for a + b only b would be cast.
std::string text_expression(SqlDialect dialect, std::string_view expr) {
  switch (dialect) {
    case SqlDialect::MySql: return "CAST(" + std::string(expr) + " AS CHAR)";
    case SqlDialect::Sqlite: return "CAST(" + std::string(expr) + " AS TEXT)";
    default: return std::string(expr) + "::text";
  }
}

// The number is the value's position counted from 1, so the first bound value is $1. Values
// already in the list shift the numbers, which lets several clauses share one list.
std::string ParamList::bind(std::string value) {
  values_.push_back(std::move(value));
  if (dialect_ == SqlDialect::Postgres) return "$" + std::to_string(values_.size());
  return "?";
}

// The conditions are joined with AND, and the any_of groups form one more part beside them. On
// failure the list may still hold values bound by earlier conditions, so it must not be used for a
// statement then.
Result<std::string> build_where_clause(SqlDialect dialect, std::span<const GridColumn> columns,
                                       const TableFilter& filter, ParamList& params) {
  std::vector<std::string> parts;
  for (const FilterCondition& condition : filter.conditions) {
    auto sql = condition_sql(dialect, columns, condition, params);
    if (!sql) return sql;
    parts.push_back(std::move(*sql));
  }
  // Three groups that ask for id 1, 2 and 3 on a PostgreSQL integer column become "id" IN
  // ($1::bigint, $2::bigint, $3::bigint).
  if (const GridColumn* column = in_list_column(dialect, columns, filter.any_of)) {
    Subject subject{*column, quote_ident(dialect, column->name), {}, {}};
    std::string rights;
    Operand::Left left = Operand::Left::Plain;
    for (std::size_t i = 0; i < filter.any_of.size(); ++i) {
      const FilterCondition& condition = filter.any_of[i].front();
      auto operand = condition.op == FilterOp::KeyEquals ? key_operand(dialect, *column, unmarked_text(condition.value))
                                                         : typed_operand(dialect, *column, unmarked_text(condition.value));
      if (!operand) return fail(std::move(operand.error()));
      // Overwriting is harmless: column, dialect and operator are the same for all groups, so each
      // value gives the same left side. That side is a plain column and binds nothing, so it can
      // be written after the values.
      left = operand->left;
      if (i > 0) rights += ", ";
      rights += operand->right(params);
    }
    parts.push_back(left_of(dialect, subject, left, params) + " IN (" + rights + ")");
  } else if (!filter.any_of.empty()) {
    std::string any = "(";
    for (std::size_t g = 0; g < filter.any_of.size(); ++g) {
      if (g > 0) any += " OR ";
      const auto& group = filter.any_of[g];
      // A group without conditions asks for nothing and matches every row, which makes the whole
      // OR true.
      if (group.empty()) {
        any += "(1 = 1)";
        continue;
      }
      any += "(";
      for (std::size_t i = 0; i < group.size(); ++i) {
        auto sql = condition_sql(dialect, columns, group[i], params);
        if (!sql) return sql;
        if (i > 0) any += " AND ";
        any += *sql;
      }
      any += ")";
    }
    parts.push_back(any + ")");
  }
  // Empty text and not a bare WHERE, so a caller can append the result as it stands; otherwise it
  // starts with its own blank.
  if (parts.empty()) return std::string();
  std::string clause = " WHERE ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clause += " AND ";
    clause += parts[i];
  }
  return clause;
}

std::string like_contains_pattern(std::string_view text, LikeMatch match, bool backslash_escapes) {
  // The ESCAPE clause is written only when a wildcard has to be literal, or for an empty text
  // matched at the start. "50%" as contains gives '%50!%%' ESCAPE '!', while "a!b" stays '%a!b%'
  // with the "!" undoubled.
  const bool escape = text.find_first_of("%_") != std::string_view::npos ||
                      (text.empty() && match == LikeMatch::Starts);
  const std::string body = escape ? escape_like(text) : std::string(text);
  const std::string pattern = match == LikeMatch::Starts ? body + "%" : "%" + body + "%";
  std::string literal = "'";
  for (char c : pattern) {
    // The character is written twice where the literal needs it: "it's" gives '%it''s%'. A
    // backslash is doubled only if the session reads it as an escape; otherwise the second one
    // would become part of the pattern.
    if (c == '\'' || (c == '\\' && backslash_escapes)) literal += c;
    literal += c;
  }
  literal += "'";
  if (escape) literal += " ESCAPE '!'";
  return literal;
}

}  // namespace vesk::core
