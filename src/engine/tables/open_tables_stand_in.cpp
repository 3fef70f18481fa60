/*
 * Holds the column lists of open tables in one process-wide map guarded by one mutex. The engine's
 * address leads each key, so several engines share the map without seeing each other's tables;
 * here it is only compared, never followed. Recording, copying and forgetting each hold the lock
 * for the whole call, and `open_table_columns` builds on the copy.
 */
#include "engine/tables/open_tables_stand_in.h"

#include <map>
#include <mutex>
#include <tuple>

namespace vesk::engine {

namespace {

using Key = std::tuple<const EngineState*, std::uint64_t, std::string, std::string>;

struct Registry {
  std::mutex mutex;
  std::map<Key, std::vector<TableColumn>, std::less<>> open;
};

Registry& registry() {
  // Built on the first call; the language guarantees a single construction even when threads race
  // here.
  static Registry r;
  return r;
}

}  // namespace

std::optional<OpenTableCopy> copy_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                             std::string_view name) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  auto found = r.open.find(Key{&engine, handle, std::string(schema), std::string(name)});
  if (found == r.open.end()) return std::nullopt;
  return OpenTableCopy{found->second};
}

void record_open_table(const EngineState& engine, std::uint64_t handle, std::string schema, std::string name,
                       std::vector<TableColumn> columns) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  // Recording a table that is already open replaces its column list.
  r.open[Key{&engine, handle, std::move(schema), std::move(name)}] = std::move(columns);
}

void forget_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                       std::string_view name) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  r.open.erase(Key{&engine, handle, std::string(schema), std::string(name)});
}

void forget_open_tables_of(const EngineState& engine, std::uint64_t handle) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  std::erase_if(r.open, [&](const auto& entry) {
    return std::get<0>(entry.first) == &engine && std::get<1>(entry.first) == handle;
  });
}

std::vector<TableColumn> open_table_columns(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                            std::string_view name) {
  auto copy = copy_open_table(engine, handle, schema, name);
  // Moves from the local copy, after the lock was released, so the map keeps its list.
  return copy ? std::move(copy->columns) : std::vector<TableColumn>{};
}

}  // namespace vesk::engine
