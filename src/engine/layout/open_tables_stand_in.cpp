/*
 * Keeps, per engine, a list of the column views passed to the PublishedColumnView overload, and
 * opens tables from layout columns. A published view goes out as a table-state change first and is
 * then appended to the list, which readers get as a copy.
 */
#include "engine/layout/open_tables_stand_in.h"

#include <map>
#include <mutex>

#include "engine/tables/open_table_views.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<const EngineState*, std::vector<PublishedColumnView>> published;
};

// One registry serves the process; its mutex guards the map, whose key is the engine's address.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void record_open_table_columns(const EngineState& engine, std::uint64_t handle, std::string schema,
                               std::string name, std::vector<LayoutColumn> columns) {
  std::vector<TableColumn> table_columns;
  for (auto& column : columns) {
    TableColumn out;
    out.name = std::move(column.name);
    out.data_type = std::move(column.type_name);
    out.value_class = column.value_class;
    table_columns.push_back(std::move(out));
  }
  record_open_table(engine, handle, std::move(schema), std::move(name), std::move(table_columns));
}

void publish_table_state(const EngineState& engine, PublishedColumnView published) {
  // This call resolves to the TableLayoutChange overload. It runs before the mutex is taken and
  // before `published` is moved into the list.
  publish_table_state(engine, TableLayoutChange{published.handle,
                                                table_key(published.handle, published.schema, published.name),
                                                published.view});
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  r.published[&engine].push_back(std::move(published));
}

std::vector<PublishedColumnView> published_column_views(const EngineState& engine) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  return r.published[&engine];
}

}  // namespace vesk::engine
