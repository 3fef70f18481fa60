/*
 * Keeps one view per handle, schema and table name in a map, and beside it the last column list
 * and number given to each table. `put` compares new columns with that second record to decide
 * whether the number stays or moves on. Each method holds the one mutex for its whole run and
 * hands out copies, so callers never hold references into the map. The free functions at the end
 * work on the `OpenTableViews` reached through `engine.tables`, which must be set.
 */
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

// With no other table open before, putting columns A, A again, B and then A gives 1, 1, 2 and 3:
// only the last list is remembered, so going back to an older one counts as a change. The counter
// is shared by all tables, so two tables never have the same number.
std::uint64_t OpenTableViews::put(std::uint64_t handle, std::string schema, std::string name, OpenTableView view) {
  std::lock_guard guard(mutex_);
  Key key{handle, std::move(schema), std::move(name)};
  // The key is copied here because it is moved into `views_` below.
  auto [numbered, fresh] = numbered_.try_emplace(key);
  // `fresh` matters for an empty column list, which equals the default-made entry and would
  // otherwise keep number 0.
  if (fresh || numbered->second.first != view.columns) numbered->second = {view.columns, ++last_number_};
  view.structure = numbered->second.second;
  views_.insert_or_assign(std::move(key), std::move(view));
  return numbered->second.second;
}

std::optional<std::uint64_t> OpenTableViews::structure(std::uint64_t handle, std::string_view schema,
                                                       std::string_view name) const {
  std::lock_guard guard(mutex_);
  auto found = views_.find(Key{handle, std::string(schema), std::string(name)});
  if (found == views_.end()) return std::nullopt;
  return found->second.structure;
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
  // A closed handle's tables go with it.
  std::erase_if(numbered_, [&](const auto& entry) { return std::get<0>(entry.first) == handle; });
}

std::optional<OpenTableView> copy_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                             std::string_view name) {
  return engine.tables->open_views().copy(handle, schema, name);
}

// Goes through `put`, so a row count, enum values and fills already known for the table are reset.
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
