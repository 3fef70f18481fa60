#pragma once
// STAND-IN for the open-table registry and the table-state publishing of the
// table editor until they land: the columns of each open table as a test or
// the table view records them, and the column views published, kept per
// engine. The table-state issue replaces this file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/layout/column_layout.h"

namespace vesk::engine {

struct EngineState;

// The columns of an open table, in table order; none when it is not open.
std::optional<std::vector<LayoutColumn>> open_table_columns(const EngineState& engine, std::uint64_t handle,
                                                            std::string_view schema, std::string_view name);
void record_open_table_columns(const EngineState& engine, std::uint64_t handle, std::string schema,
                               std::string name, std::vector<LayoutColumn> columns);

// Hands a table's new column view to every session that shows it.
struct PublishedColumnView {
  std::uint64_t handle = 0;
  std::string schema;
  std::string name;
  ColumnView view;
};
void publish_table_state(const EngineState& engine, PublishedColumnView published);
// What was published on `engine` so far, oldest first.
std::vector<PublishedColumnView> published_column_views(const EngineState& engine);

}  // namespace vesk::engine
