/*
 * Turns groups of filter conditions into text, one string per group that has any conditions. A
 * single switch on the operator picks the shape of each condition. Column and table names are
 * quoted for the caller's dialect, while values become either a pattern literal or a plain quoted
 * text, depending on the operator. Nothing is kept between calls.
 */
#include "core/filters/filter_rendering.h"

#include <stdexcept>

#include "core/dialect/filter.h"
#include "core/dialect/quoting.h"
#include "core/dialect/staged_value_literal.h"

namespace vesk::core {

namespace {

// Every value is a single-quoted text, numbers included.
std::string quoted_value(std::string_view value) {
  return staged_value_literal(ValueClass::Text, std::string(value));
}

// The filter language reads no backslash escapes, so backslashes are left as
// they are: doubling them would change the value read back.
std::string like_literal(std::string_view value, LikeMatch match) {
  return like_contains_pattern(value, match, false);
}

std::string condition_text(const FilterCondition& condition, std::string_view table_name, SqlDialect dialect) {
  // Tested before the column is quoted, since the marker is not a column name. The operator is not
  // looked at here: a whole-row search is written as "contains".
  if (condition.column == any_column_marker) {
    return quote_ident(dialect, table_name) + "::text ILIKE " + like_literal(condition.value, LikeMatch::Contains);
  }
  const std::string q = quote_ident(dialect, condition.column);
  switch (condition.op) {
    case FilterOp::Contains: return q + " ILIKE " + like_literal(condition.value, LikeMatch::Contains);
    case FilterOp::Starts: return q + " ILIKE " + like_literal(condition.value, LikeMatch::Starts);
    case FilterOp::Like: return q + " LIKE " + quoted_value(condition.value);
    // The parentheses keep the OR together once the group is joined: in `a = '1' AND (b IS NULL OR
    // b = '')`, AND would otherwise bind first.
    case FilterOp::IsEmpty: return "(" + q + " IS NULL OR " + q + " = '')";
    case FilterOp::IsNotEmpty: return "(" + q + " IS NOT NULL AND " + q + " <> '')";
    case FilterOp::IsNull: return q + " IS NULL";
    case FilterOp::IsNotNull: return q + " IS NOT NULL";
    case FilterOp::Is:
    case FilterOp::KeyEquals: return q + " = " + quoted_value(condition.value);
    case FilterOp::IsNot: return q + " <> " + quoted_value(condition.value);
    case FilterOp::Gt: return q + " > " + quoted_value(condition.value);
    case FilterOp::Lt: return q + " < " + quoted_value(condition.value);
    case FilterOp::Gte: return q + " >= " + quoted_value(condition.value);
    case FilterOp::Lte: return q + " <= " + quoted_value(condition.value);
  }
  throw std::logic_error("filter condition with an unknown operator");
}

}  // namespace

std::vector<std::string> render_filter_group_sql(std::span<const std::vector<FilterCondition>> groups,
                                                 std::string_view table_name, SqlDialect dialect) {
  std::vector<std::string> texts;
  for (const auto& group : groups) {
    // An empty text would leave a caller's " OR " with nothing on one side. The result can
    // therefore be shorter than `groups`, and positions need not match.
    if (group.empty()) continue;
    std::string text;
    for (const FilterCondition& condition : group) {
      if (!text.empty()) text += " AND ";
      text += condition_text(condition, table_name, dialect);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace vesk::core
