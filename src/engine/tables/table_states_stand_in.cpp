/*
 * Keeps two separate records per pair of handle and table: the state of an open view, and the
 * staged counts of a draft that was kept. Each map has its own mutex and no method here takes
 * both, so removing a handle's views leaves its kept drafts in place. Each call locks for its
 * whole body, but two calls in a row are not atomic together. The last function stands apart: it
 * publishes a handle's session info through the engine's table registry.
 */
#include "engine/tables/table_states_stand_in.h"

#include "engine/sessions/open_handles.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

namespace {

// Takes no lock itself, so the caller must hold the mutex that guards the map. Entries sort by
// handle first, so one handle's tables lie side by side: with entries for handles 3, 3 and 7,
// asking for 3 collects two keys and stops at 7.
template <class Map>
std::vector<TableKey> keys_of(const Map& map, std::uint64_t handle) {
  std::vector<TableKey> out;
  for (auto it = map.lower_bound({handle, TableKey{}}); it != map.end() && std::get<0>(it->first) == handle; ++it) {
    out.push_back(std::get<1>(it->first));
  }
  return out;
}

}  // namespace

void TableStates::open_view(std::uint64_t handle, TableKey table) {
  std::lock_guard guard(views_mutex_);
  // An entry that is already there stays as it is, so opening a view twice does not reset its
  // saving flag or staged counts.
  views_.try_emplace(Entry{handle, std::move(table)});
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
  // Only a table with a state can be saved; a save opens it here.
  if (saving) {
    views_[Entry{handle, table}].saving = true;
  } else if (auto it = views_.find(Entry{handle, table}); it != views_.end()) {
    // Clearing the flag never creates an entry, so a save that ends after its view was removed
    // does not bring the view back.
    it->second.saving = false;
  }
}

void TableStates::set_staged(std::uint64_t handle, const TableKey& table, StagedCounts staged) {
  std::lock_guard guard(views_mutex_);
  // Counts for a table without a view are dropped; unlike a starting save, they do not open one.
  if (auto it = views_.find(Entry{handle, table}); it != views_.end()) it->second.staged = staged;
}

bool TableStates::handle_has_saving_table(std::uint64_t handle) const {
  std::lock_guard guard(views_mutex_);
  for (auto it = views_.lower_bound({handle, TableKey{}}); it != views_.end() && std::get<0>(it->first) == handle;
       ++it) {
    if (it->second.saving) return true;
  }
  return false;
}

std::optional<TableStateView> TableStates::table_state_view(std::uint64_t handle, const TableKey& table) const {
  std::lock_guard guard(views_mutex_);
  auto it = views_.find(Entry{handle, table});
  if (it == views_.end()) return std::nullopt;
  // The caller gets a copy made under the lock, which later changes do not reach.
  return it->second;
}

std::vector<TableKey> TableStates::view_keys_of(std::uint64_t handle) const {
  std::lock_guard guard(views_mutex_);
  return keys_of(views_, handle);
}

void TableStates::remove_handle_views(std::uint64_t handle) {
  std::lock_guard guard(views_mutex_);
  // Erasing gives the next entry, so the walk goes on without using an iterator to a removed one.
  auto it = views_.lower_bound({handle, TableKey{}});
  while (it != views_.end() && std::get<0>(it->first) == handle) it = views_.erase(it);
}

void TableStates::keep_draft(std::uint64_t handle, TableKey table, StagedCounts staged) {
  std::lock_guard guard(kept_mutex_);
  // Keeping a draft again replaces the earlier counts, where opening a view again would keep them.
  kept_.insert_or_assign(Entry{handle, std::move(table)}, staged);
}

bool TableStates::remove_kept_draft(std::uint64_t handle, const TableKey& table) {
  std::lock_guard guard(kept_mutex_);
  return kept_.erase(Entry{handle, table}) > 0;
}

bool TableStates::has_kept_draft(std::uint64_t handle, const TableKey& table) const {
  std::lock_guard guard(kept_mutex_);
  return kept_.contains(Entry{handle, table});
}

std::optional<StagedCounts> TableStates::kept_draft_counts(std::uint64_t handle, const TableKey& table) const {
  std::lock_guard guard(kept_mutex_);
  auto it = kept_.find(Entry{handle, table});
  if (it == kept_.end()) return std::nullopt;
  return it->second;
}

std::vector<TableKey> TableStates::kept_draft_keys_of(std::uint64_t handle) const {
  std::lock_guard guard(kept_mutex_);
  return keys_of(kept_, handle);
}

void refresh_connection_tables(const EngineState& engine, std::uint64_t handle) {
  // The session info is looked up anew on each call and published with its handle.
  engine.tables->publish(HandleAccessChange{handle, open_session_info(engine, handle)});
}

}  // namespace vesk::engine
