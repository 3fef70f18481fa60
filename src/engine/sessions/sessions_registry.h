#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async/broadcast.h"
#include "core/admin/database_entry.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "engine/sessions/connection_state.h"
#include "engine/sessions/open_handle.h"

namespace vesk::engine {

// The engine's record of open connections: one state per connection key,
// numbered by generations so that a slow connect can tell whether it was
// overtaken, every change published; beside it the open core handles, the
// current database chosen at run time, the remembered database lists and
// the saved-state lock.
//
// Lock order: the saved-state lock first, then any one of the others. The
// state lock before the latest-event lock (publishing runs inside the state
// lock); the state lock is never held together with the handle lock. The
// current-database and database-list locks are taken alone. No lock is held
// across an await.
class SessionsRegistry {
 public:
  static constexpr std::size_t change_capacity = 256;

  // What `begin_connecting` found: a new attempt's generation, or the
  // attempt or connection already there (the caller does not connect).
  using BeginOutcome = std::variant<std::uint64_t, ConnectionState>;

  SessionsRegistry();
  SessionsRegistry(const SessionsRegistry&) = delete;
  SessionsRegistry& operator=(const SessionsRegistry&) = delete;

  // ---- State transitions (state lock) ----

  // From no entry, Closed, Failed or Lost: Connecting under a new generation,
  // `abandoned` cleared.
  BeginOutcome begin_connecting(std::string_view id);
  // Whether the entry exists with this generation (the state is not read).
  bool is_current_attempt(std::string_view id, std::uint64_t generation) const;
  // Ends an attempt when it is still current; false drops `state`.
  bool finish_attempt(std::string_view id, std::uint64_t generation, ConnectionState state);
  // Connecting becomes Closed under a new generation, marked abandoned, so
  // the attempt in flight is ignored. Other states stay.
  void abandon_pending_connect(std::string_view key);
  // Any existing entry: Closed under a new generation; published only when
  // the state was not Closed already. Unknown ids are left alone.
  void mark_connection_closed(std::string_view id, bool abandoned);
  // Failed with a host-key error of `kind` whose fingerprint is `fingerprint`
  // becomes Closed (new generation, published); gives the error it replaced.
  std::optional<core::VeskError> take_host_key_failure(std::string_view id, core::ErrorKind kind,
                                                       std::string_view fingerprint);
  // Replaces the listing of an Open state on `handle` and publishes it.
  bool store_catalog_listing(std::string_view id, std::uint64_t handle, std::vector<core::TableEntry> listing);
  // Open on `handle` becomes Lost (new generation, published).
  bool mark_open_lost(std::string_view id, std::uint64_t handle, core::VeskError error);
  // Publishes the key's state again, unchanged, when it has an entry.
  void republish_connection_state(std::string_view key);
  // Removes the key's entry and publishes Closed for it; false when none.
  bool drop_connection_entry(std::string_view key);

  // ---- State reads ----

  ConnectionState connection_state(std::string_view id) const;
  ConnectionStateView connection_state_view(std::string_view id) const;
  std::optional<std::uint64_t> connection_is_connected(std::string_view id) const;
  bool was_abandoned(std::string_view id) const;
  // The generation of the key's entry, none without one: two equal answers
  // mean the same opening of the connection.
  std::optional<std::uint64_t> connection_generation(std::string_view id) const;
  // Every entry, by key.
  std::vector<std::pair<std::string, ConnectionState>> list_connection_states() const;
  // The AWS session ids of the SSM forwards of Open connections.
  std::vector<std::string> open_ssm_session_ids() const;

  base::BroadcastReceiver<ConnectionStateChange> subscribe_changes() const { return changes_.subscribe(); }

  // ---- Current databases and remembered database lists ----

  void set_current_database(std::string_view key, std::string_view database);
  std::optional<std::string> current_database(std::string_view key) const;
  void forget_current_database(std::string_view key);
  void clear_current_databases();

  void remember_databases(std::string_view key, std::vector<core::DatabaseEntry> list);
  // A copy; empty when none is remembered.
  std::vector<core::DatabaseEntry> cached_databases_of(std::string_view key) const;
  void forget_databases(std::string_view key);

  // ---- Saved-state lock ----

  // Held around every read-modify-write of saved connections and of the
  // saved documents (preferences, groups, labels, open databases); taken
  // before any other lock, never across an await.
  std::unique_lock<std::mutex> lock_saved_state() { return std::unique_lock(saved_state_mutex_); }

  // ---- Open core handles (the handle lock) ----

  // Taken alone: never while the state lock, a table-state lock or a
  // workspace lock is held, never across an await.
  struct HandleTable {
    std::mutex mutex;
    std::map<std::uint64_t, OpenHandle> records;
  };
  HandleTable& handles() { return handles_; }
  const HandleTable& handles() const { return handles_; }

  // ---- Engine kind of each open core handle (its own lock, taken alone) ----

  void record_handle_kind(std::uint64_t handle, core::EngineKind kind);
  std::optional<core::EngineKind> handle_kind(std::uint64_t handle) const;
  void forget_handle_kind(std::uint64_t handle);

  // None: never relock.
  using RelockInterval = std::optional<std::chrono::steady_clock::duration>;
  RelockInterval relock_interval() const;
  void store_relock_interval(RelockInterval interval);

 private:
  struct Entry {
    ConnectionState state;
    std::uint64_t generation = 0;
    bool abandoned = false;
  };

  std::uint64_t next_generation() { return generation_counter_.fetch_add(1) + 1; }
  // State lock held.
  void publish_connection_state(std::string_view id, const ConnectionState& state);
  Entry* find_locked(std::string_view id);
  const Entry* find_locked(std::string_view id) const;

  mutable std::mutex state_mutex_;
  std::map<std::string, Entry, std::less<>> states_;
  std::atomic<std::uint64_t> generation_counter_{0};
  std::atomic<std::uint64_t> event_counter_{0};
  mutable std::mutex latest_event_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> latest_event_;
  base::BroadcastSender<ConnectionStateChange> changes_;

  HandleTable handles_;
  mutable std::mutex handle_kinds_mutex_;
  std::map<std::uint64_t, core::EngineKind> handle_kinds_;
  mutable std::mutex relock_interval_mutex_;
  RelockInterval relock_interval_;

  mutable std::mutex current_database_mutex_;
  std::map<std::string, std::string, std::less<>> current_database_;
  mutable std::mutex database_lists_mutex_;
  std::map<std::string, std::vector<core::DatabaseEntry>, std::less<>> database_lists_;

  std::mutex saved_state_mutex_;
};

}  // namespace vesk::engine
