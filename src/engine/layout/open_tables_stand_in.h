#pragma once
// STAND-IN for the record of the column views the layout published, kept
// per engine for its tests, until the layout issue reads them off the
// table-state channel (each also goes out there as a Layout change); and a
// way for tests to open a table with layout columns.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/layout/column_layout.h"

namespace vesk::engine {

struct EngineState;

// Opens the table in the table-view map with these columns.
void record_open_table_columns(const EngineState& engine, std::uint64_t handle, std::string schema,
                               std::string name, std::vector<LayoutColumn> columns);

// Publishes a table's new column view as a Layout change, and records it.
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
