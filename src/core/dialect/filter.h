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
#include "core/dialect/filter_condition.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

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
