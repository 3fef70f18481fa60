#include "engine/tables/table_states_stand_in.h"

#include "engine/sessions/open_handles.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

void TableStates::open_view(std::uint64_t handle, TableKey table) {
  std::lock_guard guard(views_mutex_);
  views_.emplace(handle, std::move(table));
}

bool TableStates::remove_view(std::uint64_t handle, const TableKey& table) {
  std::lock_guard guard(views_mutex_);
  return views_.erase(Entry{handle, table}) > 0;
}

bool TableStates::has_view(std::uint64_t handle, const TableKey& table) const {
  std::lock_guard guard(views_mutex_);
  return views_.contains(Entry{handle, table});
}

void TableStates::set_saving(std::uint64_t handle, const TableKey& table, bool saving) {
  std::lock_guard guard(views_mutex_);
  if (saving) {
    saving_.emplace(handle, table);
  } else {
    saving_.erase(Entry{handle, table});
  }
}

bool TableStates::handle_has_saving_table(std::uint64_t handle) const {
  std::lock_guard guard(views_mutex_);
  auto it = saving_.lower_bound(Entry{handle, TableKey{}});
  return it != saving_.end() && std::get<0>(*it) == handle;
}

void TableStates::keep_draft(std::uint64_t handle, TableKey table) {
  std::lock_guard guard(kept_mutex_);
  kept_.emplace(handle, std::move(table));
}

bool TableStates::remove_kept_draft(std::uint64_t handle, const TableKey& table) {
  std::lock_guard guard(kept_mutex_);
  return kept_.erase(Entry{handle, table}) > 0;
}

bool TableStates::has_kept_draft(std::uint64_t handle, const TableKey& table) const {
  std::lock_guard guard(kept_mutex_);
  return kept_.contains(Entry{handle, table});
}

void refresh_connection_tables(const EngineState& engine, std::uint64_t handle) {
  engine.tables->publish(HandleAccessChange{handle, open_session_info(engine, handle)});
}

}  // namespace vesk::engine
