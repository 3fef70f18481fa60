#include "engine/tables/open_table_views.h"

#include "core/catalog/engine_records.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

std::optional<OpenTableView> OpenTableViews::copy(std::uint64_t handle, std::string_view schema,
                                                  std::string_view name) const {
  std::lock_guard guard(mutex_);
  auto found = views_.find(Key{handle, std::string(schema), std::string(name)});
  if (found == views_.end()) return std::nullopt;
  return found->second;
}

bool OpenTableViews::contains(std::uint64_t handle, std::string_view schema, std::string_view name) const {
  std::lock_guard guard(mutex_);
  return views_.contains(Key{handle, std::string(schema), std::string(name)});
}

void OpenTableViews::put(std::uint64_t handle, std::string schema, std::string name, OpenTableView view) {
  std::lock_guard guard(mutex_);
  views_.insert_or_assign(Key{handle, std::move(schema), std::move(name)}, std::move(view));
}

bool OpenTableViews::set_row_count(std::uint64_t handle, std::string_view schema, std::string_view name,
                                   std::uint64_t count) {
  std::lock_guard guard(mutex_);
  auto found = views_.find(Key{handle, std::string(schema), std::string(name)});
  if (found == views_.end()) return false;
  found->second.row_count = count;
  return true;
}

void OpenTableViews::forget(std::uint64_t handle, std::string_view schema, std::string_view name) {
  std::lock_guard guard(mutex_);
  views_.erase(Key{handle, std::string(schema), std::string(name)});
}

void OpenTableViews::forget_handle(std::uint64_t handle) {
  std::lock_guard guard(mutex_);
  std::erase_if(views_, [&](const auto& entry) { return std::get<0>(entry.first) == handle; });
}

std::optional<OpenTableView> copy_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                             std::string_view name) {
  return engine.tables->open_views().copy(handle, schema, name);
}

void record_open_table(const EngineState& engine, std::uint64_t handle, std::string schema, std::string name,
                       std::vector<TableColumn> columns) {
  OpenTableView view;
  view.columns = std::move(columns);
  engine.tables->open_views().put(handle, std::move(schema), std::move(name), std::move(view));
}

void forget_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                       std::string_view name) {
  engine.tables->open_views().forget(handle, schema, name);
}

void forget_open_tables_of(const EngineState& engine, std::uint64_t handle) {
  engine.tables->open_views().forget_handle(handle);
}

std::vector<TableColumn> open_table_columns(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                            std::string_view name) {
  auto copy = copy_open_table(engine, handle, schema, name);
  return copy ? std::move(copy->columns) : std::vector<TableColumn>{};
}

}  // namespace vesk::engine
