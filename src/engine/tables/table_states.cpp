/*
 * Keeps one shared edit state per table key and hands it out as a shared pointer whose own mutex
 * the user then takes. The maps of states, revisions, bound results, staged counts and outstanding
 * saves each have their own mutex, so a slow command on one table does not hold up lookups of
 * another. Closing a state stores its revision and opening one picks that up again, together with
 * the saves of the same table that are still out. The free functions at the end build on the
 * registry: they read a connection's access, record staged counts before a change is sent, and
 * re-evaluate a handle's tables.
 */
#include "engine/tables/table_states.h"

#include <algorithm>

#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/engine_state.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/staged_view.h"
#include "engine/shell/tab_edit_counts.h"

namespace vesk::engine {

namespace {

// The initializers follow the member order of StagedCounts (changed, added, deleted). The members
// share one type, so a swapped pair would still compile.
StagedCounts counts_of(const StagedView& view) {
  return StagedCounts{view.counts.updated, view.counts.inserted, view.counts.deleted};
}

}  // namespace

TableKey table_key(std::uint64_t handle, std::string_view schema, std::string_view name) {
  return TableKey{std::string(schema), std::string(name), handle};
}

// The constructor accepts a null engine, so this may be called only on a registry built with one.
// Lookup, closing and the count maps work without it.
const EngineState& TableStates::engine() const { return *engine_; }

std::shared_ptr<TableState> TableStates::get_or_open(const TableKey& key) {
  // The key is made before the registry lock: making it takes the sessions
  // lock, which is never taken under the registry's.
  std::string identity;
  // The atomic count is read without the saves lock, so while no save is out an open skips
  // building the identity. It then stays empty and the block that follows saves is passed over.
  if (engine_ && saves_out_.load() > 0) identity = save_table_identity(engine(), key.handle, key.schema, key.name);
  std::lock_guard guard(registry_mutex_);
  if (auto it = states_.find(key); it != states_.end()) return it->second;
  std::uint64_t revision = 0;
  {
    // Taken inside the registry lock, the same order as in `close`. A key with no stored revision
    // starts at 0.
    std::lock_guard revisions(revisions_mutex_);
    if (auto it = revisions_.find(key); it != revisions_.end()) revision = it->second;
  }
  auto state = new_table_state(revision);
  if (!identity.empty()) {
    // Not yet in the map, so nobody else holds the new state.
    std::lock_guard saves(saves_mutex_);
    for (auto& [id, save] : saves_) {
      if (save.table != identity) continue;
      // The save keeps only a weak pointer, so a listed save does not keep a closed state alive.
      save.states.emplace_back(key, state);
      state->followed_saves.insert(id);
      state->save_state = save_states::Saving{};
      // The maximum makes the order of the saves irrelevant: top ids 4 and 7 leave 7 either way.
      // Without it a row added here could get the id of a row being saved and be removed with it.
      state->next_new_row_id = std::max(state->next_new_row_id, save.top_new_row_id);
      // The ids of several saves add up in one set, and `new_row_change_refusal` refuses changes
      // to them while the state is Saving.
      for (const NewRow& row : save.draft->inserts) state->saving_new_rows.insert(row.id);
    }
  }
  states_.emplace(key, state);
  return state;
}

std::shared_ptr<TableState> TableStates::get(const TableKey& key) const {
  std::lock_guard guard(registry_mutex_);
  auto it = states_.find(key);
  return it == states_.end() ? nullptr : it->second;
}

std::shared_ptr<TableState> TableStates::close(const TableKey& key) {
  std::lock_guard guard(registry_mutex_);
  auto it = states_.find(key);
  if (it == states_.end()) return nullptr;
  // Moved out before the erase, so the map does not destroy the state under the registry lock. The
  // caller receives the pointer and decides when to let go of it.
  std::shared_ptr<TableState> state = std::move(it->second);
  states_.erase(it);
  // The registry lock is still held here, so a concurrent `get_or_open` cannot find the state gone
  // and its revision not yet stored.
  std::lock_guard revisions(revisions_mutex_);
  revisions_[key] = state->revision.load();
  return state;
}

// Gives copies of the keys, so callers can lock states one by one after the registry lock is
// released. A state may be closed in between, so a later `get` can give null.
std::vector<TableKey> TableStates::keys_of(std::uint64_t handle) const {
  std::vector<TableKey> out;
  std::lock_guard guard(registry_mutex_);
  for (const auto& [key, state] : states_) {
    if (key.handle == handle) out.push_back(key);
  }
  return out;
}

std::vector<TableKey> TableStates::result_keys() const {
  std::vector<TableKey> out;
  std::lock_guard guard(registry_mutex_);
  for (const auto& [key, state] : states_) {
    if (key.schema == result_pseudo_schema) out.push_back(key);
  }
  return out;
}

void TableStates::set_staged_count(const TableKey& key, std::uint64_t count) {
  std::lock_guard guard(staged_counts_mutex_);
  // Zero removes the entry, so the map lists only tables that have staged work.
  if (count == 0) {
    staged_counts_.erase(key);
  } else {
    staged_counts_[key] = count;
  }
}

bool TableStates::forget_staged_counts_of(std::uint64_t handle) {
  std::lock_guard guard(staged_counts_mutex_);
  return std::erase_if(staged_counts_, [&](const auto& entry) { return entry.first.handle == handle; }) > 0;
}

std::map<TableKey, std::uint64_t> TableStates::staged_counts() const {
  std::lock_guard guard(staged_counts_mutex_);
  return staged_counts_;
}

void TableStates::bind_result(const TableKey& key, std::shared_ptr<void> result) {
  std::lock_guard guard(bindings_mutex_);
  bindings_[key] = std::move(result);
}

void TableStates::unbind_result(const TableKey& key) {
  std::lock_guard guard(bindings_mutex_);
  bindings_.erase(key);
}

std::shared_ptr<void> TableStates::bound_result(const TableKey& key) const {
  std::lock_guard guard(bindings_mutex_);
  auto it = bindings_.find(key);
  return it == bindings_.end() ? nullptr : it->second;
}

// ---- Saves sent and not yet merged ----

std::uint64_t TableStates::add_outstanding_save(OutstandingSave save) {
  std::lock_guard guard(saves_mutex_);
  // Numbers start at 1, which leaves 0 free to mean no save in `own_save`.
  save.id = ++last_save_id_;
  const std::uint64_t id = save.id;
  saves_.emplace(id, std::move(save));
  saves_out_.store(saves_.size());
  return id;
}

std::optional<OutstandingSave> TableStates::take_outstanding_save(std::uint64_t id) {
  std::lock_guard guard(saves_mutex_);
  auto it = saves_.find(id);
  // A second call with the same id gets nothing, so one answer cannot be merged twice.
  if (it == saves_.end()) return std::nullopt;
  OutstandingSave save = std::move(it->second);
  saves_.erase(it);
  saves_out_.store(saves_.size());
  return save;
}

std::vector<base::CancelHandle> TableStates::outstanding_saves_of(std::uint64_t handle) const {
  std::vector<base::CancelHandle> out;
  std::lock_guard guard(saves_mutex_);
  for (const auto& [id, save] : saves_) {
    // One test covers both handles, so a save whose two handles are equal is listed once.
    if (save.handle == handle || save.save_handle == handle) out.push_back(save.merged);
  }
  return out;
}

bool TableStates::has_outstanding_save(std::string_view table) const {
  std::lock_guard guard(saves_mutex_);
  return std::ranges::any_of(saves_, [&](const auto& entry) { return entry.second.table == table; });
}

// ---- Calls by handle and table ----

bool TableStates::handle_has_saving_table(std::uint64_t handle) const {
  for (const TableKey& key : keys_of(handle)) {
    // A state closed since the keys were read gives null and is skipped.
    if (auto state = get(key)) {
      std::lock_guard guard(state->mutex);
      if (is_saving(state->save_state)) return true;
    }
  }
  return false;
}

std::optional<TableStateView> TableStates::table_state_view(std::uint64_t handle, const TableKey& table) const {
  std::shared_ptr<TableState> state = get(table_key(handle, table.schema, table.name));
  if (!state) return std::nullopt;
  const std::vector<TableColumn> columns = open_table_columns(engine(), handle, table.schema, table.name);
  std::lock_guard guard(state->mutex);
  const StagedView view = compute_staged_view(*state, columns);
  return TableStateView{counts_of(view), is_saving(state->save_state)};
}

std::vector<TableKey> TableStates::view_keys_of(std::uint64_t handle) const { return keys_of(handle); }

void TableStates::open_view(std::uint64_t handle, TableKey table) {
  // The handle argument replaces whatever handle the key carried.
  table.handle = handle;
  get_or_open(table);
}

bool TableStates::has_view(std::uint64_t handle, const TableKey& table) const {
  return get(table_key(handle, table.schema, table.name)) != nullptr;
}

bool TableStates::remove_view(std::uint64_t handle, const TableKey& table) {
  open_views_.forget(handle, table.schema, table.name);
  return close(table_key(handle, table.schema, table.name)) != nullptr;
}

void TableStates::set_saving(std::uint64_t handle, const TableKey& table, bool saving) {
  // Only a starting save may open a state; ending one for a table that is not open does nothing.
  std::shared_ptr<TableState> state =
      saving ? get_or_open(table_key(handle, table.schema, table.name)) : get(table_key(handle, table.schema, table.name));
  if (!state) return;
  std::lock_guard guard(state->mutex);
  if (saving) {
    // The returned draft is dropped, as only the marks set on the state matter here.
    begin_table_save(*state);
  } else if (is_saving(state->save_state)) {
    // Reached only from Saving, so any other save state is left as it is.
    state->save_state = save_states::Idle{};
    state->saving_new_rows.clear();
  }
}

void TableStates::remove_handle_views(std::uint64_t handle) {
  open_views_.forget_handle(handle);
  for (const TableKey& key : keys_of(handle)) close(key);
  forget_staged_counts_of(handle);
}

std::vector<TableKey> TableStates::kept_draft_keys_of(std::uint64_t handle) const {
  // The qualified name is needed: unqualified, it would find this member function, which hides the
  // free one.
  return vesk::engine::kept_draft_keys_of(engine(), handle);
}

bool TableStates::has_kept_draft(std::uint64_t handle, const TableKey& table) const {
  const auto key = kept_draft_key(engine(), handle, table.schema, table.name);
  if (!key) return false;
  std::lock_guard guard(kept_drafts_.mutex);
  return kept_drafts_.map.contains(*key);
}

std::optional<StagedCounts> TableStates::kept_draft_counts(std::uint64_t handle, const TableKey& table) const {
  const auto key = kept_draft_key(engine(), handle, table.schema, table.name);
  if (!key) return std::nullopt;
  std::lock_guard guard(kept_drafts_.mutex);
  auto it = kept_drafts_.map.find(*key);
  if (it == kept_drafts_.map.end()) return std::nullopt;
  // Counted under the kept-drafts lock, because the iterator points into the map.
  return kept_draft_staged_counts(it->second);
}

bool TableStates::remove_kept_draft(std::uint64_t handle, const TableKey& table) {
  // Read before the removal, since afterwards the draft could no longer be found.
  const bool had = has_kept_draft(handle, table);
  forget_table_draft(engine(), handle, table.schema, table.name);
  return had;
}

// ---- Free functions ----

std::string save_table_identity(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                std::string_view name) {
  if (auto key = kept_draft_key(engine, handle, schema, name)) return std::move(*key);
  // Never a kept-draft key: those start with a connection id.
  std::string text = "\x01";
  // The separators keep the parts apart: schema "ab" with name "c" differs from schema "a" with
  // name "bc".
  text += std::to_string(handle);
  text += '\x1f';
  text += schema;
  text += '\x1f';
  text += name;
  return text;
}

StagedCounts kept_draft_staged_counts(const KeptDraft& kept) {
  // The counts a state holding this draft would show.
  TableState probe;
  // The probe is local and never registered, so it needs no lock, and the kept draft itself stays
  // unchanged.
  probe.draft = kept.draft;
  return counts_of(compute_staged_view(probe, kept.columns));
}

std::shared_ptr<TableState> table_state_get_or_open(TableStates& registry, std::uint64_t handle,
                                                    std::string_view schema, std::string_view name) {
  return registry.get_or_open(table_key(handle, schema, name));
}

std::shared_ptr<TableState> table_state_get(const TableStates& registry, std::uint64_t handle,
                                            std::string_view schema, std::string_view name) {
  return registry.get(table_key(handle, schema, name));
}

std::vector<TableKey> open_table_keys_of(const EngineState& engine, std::uint64_t handle) {
  return engine.tables->keys_of(handle);
}

std::uint64_t next_table_query_seq(TableStates& registry, std::uint64_t handle, std::string_view schema,
                                   std::string_view name) {
  // Opens the table's state if there is none, so the first query of a fresh state gets number 1.
  std::shared_ptr<TableState> state = table_state_get_or_open(registry, handle, schema, name);
  std::lock_guard guard(state->mutex);
  return ++state->query_seq;  // unsigned: wraps at 2^64
}

std::pair<EditAccess, std::optional<std::string>> read_edit_access(const EngineState& engine, std::uint64_t handle) {
  auto& table = engine.sessions->handles();
  std::lock_guard guard(table.mutex);
  auto it = table.records.find(handle);
  if (it == table.records.end() || it->second.lost) return {EditAccess::unavailable(), std::nullopt};
  const OpenHandle& record = it->second;
  // A read-only connection counts as editable once its lock is open. The failed-unlock text is
  // looked at only for one that is still locked.
  if (!record.read_only || record.lock.if_unlocked()) return {EditAccess::editable(), std::nullopt};
  if (const auto* failed = std::get_if<EditingLock::UnlockFailed>(&record.lock.value)) {
    return {EditAccess::locked(), failed->error.message};
  }
  return {EditAccess::locked(), std::nullopt};
}

void publish_table_state(const EngineState& engine, TableStateChange change) {
  TableStates& tables = *engine.tables;
  if (const auto* view = std::get_if<TableViewChange>(&change)) {
    const StagedCounts counts = counts_of(*view->view);
    // With 2 changed, 1 added and 3 deleted rows the stored count is 6. It is stored before the
    // tabs are refreshed and the change is sent, so receivers find it up to date.
    tables.set_staged_count(view->table, counts.total());
    refresh_tab_edit_counts(engine);
  } else if (const auto* connection = std::get_if<HandleAccessChange>(&change)) {
    const auto open = list_open_handles(engine);
    const bool still_open =
        std::ranges::any_of(open, [&](const auto& entry) { return entry.first == connection->handle; });
    // The counts are dropped only when the handle is no longer open, and the tabs are refreshed
    // only if an entry was really removed.
    if (!still_open && tables.forget_staged_counts_of(connection->handle)) refresh_tab_edit_counts(engine);
  }
  // Comes last because `view` and `connection` point into the change that is moved away here.
  tables.publish(std::move(change));
}

void refresh_connection_tables(const EngineState& engine, std::uint64_t handle) {
  publish_table_state(engine, HandleAccessChange{handle, open_session_info(engine, handle)});
  for (const TableKey& key : open_table_keys_of(engine, handle)) {
    const std::vector<TableColumn> columns = open_table_columns(engine, handle, key.schema, key.name);
    std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, key.schema, key.name);
    // Held through both calls, so no command can alter the state between its re-evaluation and the
    // finishing of the frame. It is released before the next table's turn.
    std::lock_guard guard(state->mutex);
    refresh_locked_state(engine, handle, *state, columns);
    finish_table_frame(engine, handle, key.schema, key.name, *state, columns);
  }
}

}  // namespace vesk::engine
