/*
 * Builds conditions on MySQL names as SQL text, joining a plain equality with a BINARY one. Schema
 * and table names go through `folded` on both sides first; other names are compared as they stand.
 * The operands are pasted in unquoted, so callers pass SQL expressions ready for use.
 */
#include "core/dialect/mysql_name_match.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vesk::core {

namespace {

// A schema or table name as the server compares it.
std::string folded(std::string_view name) {
  return fmt::format("IF(@@lower_case_table_names = 0, {0}, LOWER({0}))", name);
}

}  // namespace

std::string mysql_object_name_is(std::string_view column) {
  // Three placeholders: one in the plain equality and two in `folded("?")`, which repeats its
  // operand. `bind_mysql_object_name` has to bind the name as many times.
  return fmt::format("({0} = ? AND BINARY {1} = BINARY {2})", column, folded(column), folded("?"));
}

std::string mysql_object_names_match(std::string_view left, std::string_view right) {
  return fmt::format("({0} = {1} AND BINARY {2} = BINARY {3})", left, right, folded(left), folded(right));
}

std::string mysql_name_is(std::string_view column) {
  return fmt::format("({0} = ? AND BINARY {0} = BINARY ?)", column);
}

std::string mysql_names_match(std::string_view left, std::string_view right) {
  return fmt::format("({0} = {1} AND BINARY {0} = BINARY {1})", left, right);
}

namespace {

constexpr std::array<std::string_view, 4> system_schemas{"mysql", "sys", "information_schema", "performance_schema"};

}  // namespace

std::string mysql_not_system_schema(std::string_view column) {
  return fmt::format("BINARY {} NOT IN ('{}')", column, fmt::join(system_schemas, "', '"));
}

bool is_mysql_system_schema(std::string_view name) {
  return std::ranges::find(system_schemas, name) != system_schemas.end();
}

}  // namespace vesk::core
