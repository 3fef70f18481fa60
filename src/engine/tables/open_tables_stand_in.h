#pragma once
// STAND-IN for the table-view map of the table grids until they land: the
// column list of each table open in a grid, as the grid's structure read
// recorded it, kept per engine. The table-grid issue replaces this file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct EngineState;

struct OpenTableCopy {
  std::vector<TableColumn> columns;  // in table order
};

// A copy taken under the map's lock; none when the table is not open.
std::optional<OpenTableCopy> copy_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                             std::string_view name);
void record_open_table(const EngineState& engine, std::uint64_t handle, std::string schema, std::string name,
                       std::vector<TableColumn> columns);
void forget_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                       std::string_view name);
void forget_open_tables_of(const EngineState& engine, std::uint64_t handle);

// The open table's columns; empty when it is not open.
std::vector<TableColumn> open_table_columns(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                            std::string_view name);

}  // namespace vesk::engine
