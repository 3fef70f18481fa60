/*
 * Keeps one numbered state per connection key and broadcasts its changes, along with small per-key
 * and per-handle maps that each have their own lock. An attempt gets a generation from
 * `begin_connecting` and hands it back to `finish_attempt`, which refuses it once another
 * transition has renumbered the entry. State changes are published while the state lock is still
 * held, so events leave in the order the states changed. Reads return copies, which may be out of
 * date as soon as the lock is released.
 */
#include "engine/sessions/sessions_registry.h"

#include <utility>

namespace vesk::engine {

// Only the sending half is kept; receivers come from `subscribe_changes`.
SessionsRegistry::SessionsRegistry()
    : changes_(base::broadcast_channel<ConnectionStateChange>(change_capacity).first) {}

// The caller holds the state lock, and the pointer is good only while it does, since
// `drop_connection_entry` may erase the entry afterwards. Null for an unknown id.
SessionsRegistry::Entry* SessionsRegistry::find_locked(std::string_view id) {
  auto it = states_.find(id);
  return it == states_.end() ? nullptr : &it->second;
}

const SessionsRegistry::Entry* SessionsRegistry::find_locked(std::string_view id) const {
  auto it = states_.find(id);
  return it == states_.end() ? nullptr : &it->second;
}

void SessionsRegistry::publish_connection_state(std::string_view id, const ConnectionState& state) {
  // `fetch_add` gives the old value, so the first event is 1 and 0 is never issued. The counter is
  // shared by all ids: if `a` publishes and then `b`, they get 1 and 2.
  const std::uint64_t event = event_counter_.fetch_add(1) + 1;
  {
    std::lock_guard latest(latest_event_mutex_);
    auto it = latest_event_.find(id);
    if (it == latest_event_.end()) {
      latest_event_.emplace(std::string(id), event);
    } else {
      it->second = event;
    }
  }
  changes_.send(ConnectionStateChange{std::string(id), state, event});
}

SessionsRegistry::BeginOutcome SessionsRegistry::begin_connecting(std::string_view id) {
  std::lock_guard guard(state_mutex_);
  Entry* entry = find_locked(id);
  // Leaves the running attempt or open connection untouched, generation included, so a second
  // caller cannot overtake the first.
  if (entry && (entry->state.is_connecting() || entry->state.if_open())) return entry->state;
  if (!entry) entry = &states_.emplace(std::string(id), Entry{}).first->second;
  entry->state = ConnectionState{ConnectionState::Connecting{}};
  // Generations come from one counter for all keys and never restart, so an entry dropped and
  // created again cannot match an attempt from before the drop.
  entry->generation = next_generation();
  entry->abandoned = false;
  publish_connection_state(id, entry->state);
  return entry->generation;
}

bool SessionsRegistry::is_current_attempt(std::string_view id, std::uint64_t generation) const {
  std::lock_guard guard(state_mutex_);
  const Entry* entry = find_locked(id);
  return entry && entry->generation == generation;
}

// Only the generation is compared. Say an attempt holds 5 and `abandon_pending_connect` moves the
// entry to 6: finishing with 5 returns false and changes nothing. Success keeps the generation,
// which then identifies the opened connection.
bool SessionsRegistry::finish_attempt(std::string_view id, std::uint64_t generation, ConnectionState state) {
  std::lock_guard guard(state_mutex_);
  Entry* entry = find_locked(id);
  if (!entry || entry->generation != generation) return false;
  entry->state = std::move(state);
  publish_connection_state(id, entry->state);
  return true;
}

void SessionsRegistry::abandon_pending_connect(std::string_view key) {
  std::lock_guard guard(state_mutex_);
  Entry* entry = find_locked(key);
  if (!entry || !entry->state.is_connecting()) return;
  entry->generation = next_generation();
  entry->state = ConnectionState{ConnectionState::Closed{}};
  // Stays set until `begin_connecting` clears it or `mark_connection_closed` overwrites it.
  entry->abandoned = true;
  publish_connection_state(key, entry->state);
}

void SessionsRegistry::mark_connection_closed(std::string_view id, bool abandoned) {
  std::lock_guard guard(state_mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return;
  // Read before the state is overwritten. An entry that was already Closed still gets a new
  // generation and the given `abandoned` flag, just no event.
  const bool was_closed = entry->state.is_closed();
  entry->generation = next_generation();
  entry->state = ConnectionState{ConnectionState::Closed{}};
  entry->abandoned = abandoned;
  if (!was_closed) publish_connection_state(id, entry->state);
}

std::optional<core::VeskError> SessionsRegistry::take_host_key_failure(std::string_view id, core::ErrorKind kind,
                                                                       std::string_view fingerprint) {
  std::lock_guard guard(state_mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return std::nullopt;
  const auto* failed = std::get_if<ConnectionState::Failed>(&entry->state.value);
  // The order matters: `failed` is tested before it is followed, and `host_key` before its
  // fingerprint is read.
  if (!failed || failed->error.kind != kind || !failed->error.host_key ||
      failed->error.host_key->fingerprint != fingerprint) {
    return std::nullopt;
  }
  // Copied out first, because `failed` points into the state that is replaced below. With the
  // entry then Closed, a second call for the same failure gives none.
  core::VeskError taken = failed->error;
  entry->generation = next_generation();
  entry->state = ConnectionState{ConnectionState::Closed{}};
  publish_connection_state(id, entry->state);
  return taken;
}

bool SessionsRegistry::store_catalog_listing(std::string_view id, std::uint64_t handle,
                                             std::vector<core::TableEntry> listing) {
  std::lock_guard guard(state_mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return false;
  auto* open = std::get_if<ConnectionState::Open>(&entry->state.value);
  // A listing read on an earlier handle is refused: one loaded on handle 7 is dropped when the
  // connection is now open on 9. The generation stays, as this is still the same opening.
  if (!open || open->handle != handle) return false;
  open->listing = std::move(listing);
  publish_connection_state(id, entry->state);
  return true;
}

bool SessionsRegistry::mark_open_lost(std::string_view id, std::uint64_t handle, core::VeskError error) {
  std::lock_guard guard(state_mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return false;
  const auto* open = entry->state.if_open();
  if (!open || open->handle != handle) return false;
  entry->generation = next_generation();
  // `open` points into the old state and must not be used after this assignment.
  entry->state = ConnectionState{ConnectionState::Lost{std::move(error)}};
  publish_connection_state(id, entry->state);
  return true;
}

// Subscribers get a new event number with the same state; the generation does not move.
void SessionsRegistry::republish_connection_state(std::string_view key) {
  std::lock_guard guard(state_mutex_);
  if (const Entry* entry = find_locked(key)) publish_connection_state(key, entry->state);
}

// The key's latest event number is kept, so a later `connection_state_view` gives a default state
// together with the number of this Closed event.
bool SessionsRegistry::drop_connection_entry(std::string_view key) {
  std::lock_guard guard(state_mutex_);
  auto it = states_.find(key);
  if (it == states_.end()) return false;
  states_.erase(it);
  publish_connection_state(key, ConnectionState{ConnectionState::Closed{}});
  return true;
}

ConnectionState SessionsRegistry::connection_state(std::string_view id) const {
  std::lock_guard guard(state_mutex_);
  const Entry* entry = find_locked(id);
  return entry ? entry->state : ConnectionState{};
}

std::optional<std::uint64_t> SessionsRegistry::connection_generation(std::string_view id) const {
  std::lock_guard guard(state_mutex_);
  const Entry* entry = find_locked(id);
  if (entry == nullptr) return std::nullopt;
  return entry->generation;
}

ConnectionStateView SessionsRegistry::connection_state_view(std::string_view id) const {
  std::lock_guard guard(state_mutex_);
  ConnectionStateView view;
  if (const Entry* entry = find_locked(id)) view.state = entry->state;
  // Taken with the state lock still held, in the same order as publishing, so no change can slip
  // in between and the event number belongs to the state returned.
  std::lock_guard latest(latest_event_mutex_);
  if (auto it = latest_event_.find(id); it != latest_event_.end()) view.event = it->second;
  return view;
}

// Despite the name, the answer is the open handle, or none in any other state.
std::optional<std::uint64_t> SessionsRegistry::connection_is_connected(std::string_view id) const {
  std::lock_guard guard(state_mutex_);
  const Entry* entry = find_locked(id);
  if (!entry) return std::nullopt;
  if (const auto* open = entry->state.if_open()) return open->handle;
  return std::nullopt;
}

bool SessionsRegistry::was_abandoned(std::string_view id) const {
  std::lock_guard guard(state_mutex_);
  const Entry* entry = find_locked(id);
  return entry && entry->abandoned;
}

std::vector<std::pair<std::string, ConnectionState>> SessionsRegistry::list_connection_states() const {
  std::lock_guard guard(state_mutex_);
  std::vector<std::pair<std::string, ConnectionState>> out;
  out.reserve(states_.size());
  for (const auto& [id, entry] : states_) out.emplace_back(id, entry.state);
  return out;
}

std::vector<std::string> SessionsRegistry::open_ssm_session_ids() const {
  std::lock_guard guard(state_mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : states_) {
    const auto* open = entry.state.if_open();
    if (!open || !open->facts.tunnel || open->facts.tunnel->kind != core::TunnelKind::Ssm) continue;
    // A forward without a session id is left out, so the result can be shorter than the number of
    // open SSM tunnels.
    if (open->facts.tunnel->ssm_session_id) ids.push_back(*open->facts.tunnel->ssm_session_id);
  }
  return ids;
}

void SessionsRegistry::set_current_database(std::string_view key, std::string_view database) {
  std::lock_guard guard(current_database_mutex_);
  current_database_.insert_or_assign(std::string(key), std::string(database));
}

std::optional<std::string> SessionsRegistry::current_database(std::string_view key) const {
  std::lock_guard guard(current_database_mutex_);
  auto it = current_database_.find(key);
  if (it == current_database_.end()) return std::nullopt;
  return it->second;
}

void SessionsRegistry::forget_current_database(std::string_view key) {
  std::lock_guard guard(current_database_mutex_);
  // Erased through the iterator, because the lookup accepts a `string_view` while erasing by key
  // would need a `std::string`.
  if (auto it = current_database_.find(key); it != current_database_.end()) current_database_.erase(it);
}

void SessionsRegistry::clear_current_databases() {
  std::lock_guard guard(current_database_mutex_);
  current_database_.clear();
}

void SessionsRegistry::remember_databases(std::string_view key, std::vector<core::DatabaseEntry> list) {
  std::lock_guard guard(database_lists_mutex_);
  database_lists_.insert_or_assign(std::string(key), std::move(list));
}

// An empty result does not tell a remembered empty list from none remembered.
std::vector<core::DatabaseEntry> SessionsRegistry::cached_databases_of(std::string_view key) const {
  std::lock_guard guard(database_lists_mutex_);
  auto it = database_lists_.find(key);
  return it == database_lists_.end() ? std::vector<core::DatabaseEntry>{} : it->second;
}

void SessionsRegistry::forget_databases(std::string_view key) {
  std::lock_guard guard(database_lists_mutex_);
  if (auto it = database_lists_.find(key); it != database_lists_.end()) database_lists_.erase(it);
}

// Empty until `store_relock_interval` first runs, which means never relock.
SessionsRegistry::RelockInterval SessionsRegistry::relock_interval() const {
  std::lock_guard guard(relock_interval_mutex_);
  return relock_interval_;
}

void SessionsRegistry::store_relock_interval(RelockInterval interval) {
  std::lock_guard guard(relock_interval_mutex_);
  relock_interval_ = interval;
}

void SessionsRegistry::record_handle_kind(std::uint64_t handle, core::EngineKind kind) {
  std::lock_guard guard(handle_kinds_mutex_);
  handle_kinds_.insert_or_assign(handle, kind);
}

std::optional<core::EngineKind> SessionsRegistry::handle_kind(std::uint64_t handle) const {
  std::lock_guard guard(handle_kinds_mutex_);
  auto it = handle_kinds_.find(handle);
  if (it == handle_kinds_.end()) return std::nullopt;
  return it->second;
}

// Erasing an unknown handle does nothing, so `release_core_handle` can call this without checking.
void SessionsRegistry::forget_handle_kind(std::uint64_t handle) {
  std::lock_guard guard(handle_kinds_mutex_);
  handle_kinds_.erase(handle);
}

}  // namespace vesk::engine
