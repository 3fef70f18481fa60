/*
 * Gives the dialect tests short builders for columns and cell edits, so that a case table needs to
 * name only what it is about.
 */
#pragma once
// Grid columns shared by the dialect SQL tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/dialect/cell_checks.h"
#include "core/engine/engine_kind.h"

namespace vesk::core::test {

inline constexpr auto PG = SqlDialect::Postgres;
inline constexpr auto MY = SqlDialect::MySql;
inline constexpr auto LITE = SqlDialect::Sqlite;

// A column is nullable, not generated and outside the primary key unless stated; pk is its place
// in the key, counted from 1 in these tests.
inline GridColumn col(std::string name, std::string type, ValueClass value_class,
                      std::optional<std::uint16_t> pk = std::nullopt, bool nullable = true, bool generated = false) {
  GridColumn c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  c.value_class = value_class;
  c.pk_ordinal = pk;
  c.nullable = nullable;
  c.generated = generated;
  return c;
}

inline CellEdit edit(std::string column, std::optional<std::string> value) {
  return {std::move(column), std::move(value)};
}

}  // namespace vesk::core::test
