#pragma once
// Moving an open connection to another database of its server: the
// per-key switch slot, the checks, the consent that unsaved work asks for,
// and the reconnect that puts the previous database back when the new one
// cannot be opened.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/async.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "engine/sessions/connection_state.h"
#include "engine/sessions/release_handles.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The keys with a switch under way, for the engine's whole life.
class DatabaseSwitchSet {
 public:
  // False when the key is already in the set.
  bool insert(std::string_view key);
  void erase(std::string_view key);
  bool contains(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> keys_;
};

// Holds the key in the set until dropped, however the switch ends.
class DatabaseSwitchSlot {
 public:
  DatabaseSwitchSlot(std::shared_ptr<DatabaseSwitchSet> set, std::string key)
      : set_(std::move(set)), key_(std::move(key)) {}
  DatabaseSwitchSlot(DatabaseSwitchSlot&& other) noexcept = default;
  DatabaseSwitchSlot(const DatabaseSwitchSlot&) = delete;
  DatabaseSwitchSlot& operator=(const DatabaseSwitchSlot&) = delete;
  DatabaseSwitchSlot& operator=(DatabaseSwitchSlot&&) = delete;
  ~DatabaseSwitchSlot() {
    if (set_) set_->erase(key_);
  }

 private:
  std::shared_ptr<DatabaseSwitchSet> set_;
  std::string key_;
};

// None when a switch of the key is already running.
std::optional<DatabaseSwitchSlot> begin_database_switch(const std::shared_ptr<DatabaseSwitchSet>& set,
                                                        std::string_view key);

// What a switch would put at risk, in this order: the tabs' counts and the
// staged table work of the key's handles.
struct UnsavedWorkCounts {
  std::uint64_t tabs = 0;
  std::uint64_t transactions = 0;
  std::uint64_t edits = 0;
  std::uint64_t running = 0;
  std::uint64_t tables = 0;   // tables with unsaved work
  std::uint64_t changes = 0;  // staged row changes
  std::uint64_t saving = 0;   // tables with work still running

  friend bool operator==(const UnsavedWorkCounts&, const UnsavedWorkCounts&) = default;
};

// The staged table work of one key, summed over its handles.
using TableSummary = StagedWork;
TableSummary connection_session_count(const EngineState& engine, std::string_view key);

// The key's unsaved work when any of it would be lost: its tables with
// unsaved work plus its tabs with open work are not zero.
std::optional<UnsavedWorkCounts> unsaved_work_needing_consent(const EngineState& engine, std::string_view key);

struct DatabaseSwitchOutcome {
  struct Switched {
    ConnectionState state;
  };
  // The new database failed to open: the first reconnect's end (Failed or
  // Lost) and where the reopen on the previous database ended.
  struct Failed {
    ConnectionState first;
    ConnectionState second;
  };
  // Nothing was changed.
  struct Refused {
    core::VeskError error;
  };
  struct NeedsConsent {
    UnsavedWorkCounts counts;
  };

  std::variant<Switched, Failed, Refused, NeedsConsent> value;
};

// Nothing to do, or the switch goes on the open connection's handle.
struct DatabaseSwitchCheck {
  std::optional<std::uint64_t> handle;  // none: already on that database
};
core::Result<DatabaseSwitchCheck> check_database_switch(core::EngineKind engine_kind,
                                                        const std::optional<std::string>& current,
                                                        std::string_view database, const ConnectionState& state);

// Switches the key's connection to `database`; without consent, unsaved
// work stops it first. A failed open puts the previous choice back and
// reopens on it.
base::Async<DatabaseSwitchOutcome> switch_connection_database(EngineContext engine, std::string key,
                                                              std::string database, bool consent);

}  // namespace vesk::engine
