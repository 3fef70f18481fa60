#include "engine/layout/open_tables_stand_in.h"

#include <map>
#include <mutex>
#include <tuple>

namespace vesk::engine {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::tuple<const EngineState*, std::uint64_t, std::string, std::string>, std::vector<LayoutColumn>> open;
  std::map<const EngineState*, std::vector<PublishedColumnView>> published;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::optional<std::vector<LayoutColumn>> open_table_columns(const EngineState& engine, std::uint64_t handle,
                                                            std::string_view schema, std::string_view name) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  auto found = r.open.find({&engine, handle, std::string(schema), std::string(name)});
  if (found == r.open.end()) return std::nullopt;
  return found->second;
}

void record_open_table_columns(const EngineState& engine, std::uint64_t handle, std::string schema,
                               std::string name, std::vector<LayoutColumn> columns) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  r.open[{&engine, handle, std::move(schema), std::move(name)}] = std::move(columns);
}

void publish_table_state(const EngineState& engine, PublishedColumnView published) {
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
