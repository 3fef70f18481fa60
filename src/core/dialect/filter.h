#pragma once
// The table grid's row filter and its WHERE clause. Every value is bound as
// a text parameter and cast in the SQL text where the column needs another
// type; nothing the owner typed is ever spliced into the statement.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

enum class FilterOp : std::uint8_t {
  Contains = 0,
  Is = 1,
  IsNot = 2,
  IsEmpty = 3,
  IsNotEmpty = 4,
  Starts = 5,
  Like = 6,
  Gt = 7,
  Lt = 8,
  Gte = 9,
  Lte = 10,
  KeyEquals = 11,  // equals, never as a day range
  IsNull = 12,
  IsNotNull = 13,
};

// The `column` of a condition that means any column of the table.
inline constexpr std::string_view any_column_marker = "\x01" "any";

// `column` is a column name, the any-column marker, or a JSON column's name
// followed by "." and path segments separated by ".".
struct FilterCondition {
  std::string column;
  std::string value;
  FilterOp op = FilterOp::Contains;

  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

// Every condition holds, and at least one group of `any_of` holds entirely.
struct TableFilter {
  std::vector<FilterCondition> conditions;
  std::vector<std::vector<FilterCondition>> any_of;

  friend bool operator==(const TableFilter&, const TableFilter&) = default;
};

// The text parameters of one statement, in placeholder order.
class ParamList {
 public:
  explicit ParamList(SqlDialect dialect) : dialect_(dialect) {}

  // Appends the value; returns "$n" for PostgreSQL, "?" otherwise.
  std::string bind(std::string value);

  SqlDialect dialect() const { return dialect_; }
  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& values() const { return values_; }
  std::vector<std::string> take() && { return std::move(values_); }

 private:
  SqlDialect dialect_;
  std::vector<std::string> values_;
};

// "" when the filter yields no condition, else " WHERE " and the conditions
// joined with " AND ". Refusals are kind Other, before any database work.
Result<std::string> build_where_clause(SqlDialect dialect, std::span<const GridColumn> columns,
                                       const TableFilter& filter, ParamList& params);

// The text expression of a column expression: "<E>::text",
// "CAST(<E> AS CHAR)" or "CAST(<E> AS TEXT)" by dialect.
std::string text_expression(SqlDialect dialect, std::string_view expr);

enum class LikeMatch : std::uint8_t { Contains, Starts };

// A LIKE pattern as an inline SQL literal, for filter text that is shown and
// parsed again, never run with values spliced in. With backslash escapes on
// (MySQL's default mode) backslashes are doubled too, so the literal keeps
// its meaning in that mode.
std::string like_contains_pattern(std::string_view text, LikeMatch match, bool backslash_escapes);

}  // namespace vesk::core
