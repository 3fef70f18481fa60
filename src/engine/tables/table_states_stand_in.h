#pragma once
// STAND-IN for the table states of the table editor until they land: the
// change channel the tab-session watcher follows (a handle's session access,
// and a table whose state changed), which tables of a handle are open, with
// their staged row counts and whether they are being saved, and which have
// kept drafts with the counts of their changes. The table-state issue replaces this file and moves
// the channel into its registry.

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/async/broadcast.h"
#include "engine/sessions/open_handle.h"

namespace vesk::engine {

struct EngineState;

struct TableKey {
  std::string schema;
  std::string name;

  friend auto operator<=>(const TableKey&, const TableKey&) = default;
};

// A handle's session access changed (an unlock, a relock, a loss, an
// environment change).
struct HandleAccessChange {
  std::uint64_t handle = 0;
  SessionInfo access;
};

// A table's state changed; after its handle was released the grid learns
// here that its connection went away.
struct TableChange {
  std::uint64_t handle = 0;
  TableKey table;
};

using TableStateChange = std::variant<HandleAccessChange, TableChange>;

// Staged row changes of one table.
struct StagedCounts {
  std::uint64_t changed = 0;
  std::uint64_t added = 0;
  std::uint64_t deleted = 0;

  std::uint64_t total() const { return changed + added + deleted; }
};

// A table state's staged work as the grid shows it.
struct TableStateView {
  StagedCounts staged;
  bool saving = false;
};

class TableStates {
 public:
  static constexpr std::size_t change_capacity = 256;

  base::BroadcastReceiver<TableStateChange> subscribe() const { return changes_.subscribe(); }
  void publish(TableStateChange change) const { changes_.send(std::move(change)); }

  // Each under the table-view lock. An open view has a table state.
  void open_view(std::uint64_t handle, TableKey table);
  bool remove_view(std::uint64_t handle, const TableKey& table);
  bool has_view(std::uint64_t handle, const TableKey& table) const;
  void set_saving(std::uint64_t handle, const TableKey& table, bool saving);
  void set_staged(std::uint64_t handle, const TableKey& table, StagedCounts staged);
  // Whether a table of the handle is being saved (the relock busy check).
  bool handle_has_saving_table(std::uint64_t handle) const;
  std::optional<TableStateView> table_state_view(std::uint64_t handle, const TableKey& table) const;
  std::vector<TableKey> view_keys_of(std::uint64_t handle) const;
  // Drops every view and table state of the handle.
  void remove_handle_views(std::uint64_t handle);

  // Under the kept-drafts lock.
  void keep_draft(std::uint64_t handle, TableKey table, StagedCounts staged = {});
  bool remove_kept_draft(std::uint64_t handle, const TableKey& table);
  bool has_kept_draft(std::uint64_t handle, const TableKey& table) const;
  std::optional<StagedCounts> kept_draft_counts(std::uint64_t handle, const TableKey& table) const;
  std::vector<TableKey> kept_draft_keys_of(std::uint64_t handle) const;

 private:
  using Entry = std::tuple<std::uint64_t, TableKey>;

  base::BroadcastSender<TableStateChange> changes_ =
      base::broadcast_channel<TableStateChange>(change_capacity).first;
  mutable std::mutex views_mutex_;
  std::map<Entry, TableStateView> views_;
  mutable std::mutex kept_mutex_;
  std::map<Entry, StagedCounts> kept_;
};

// Re-evaluates the open tables of a handle after its session access or
// environment changed; here it only publishes the handle's access.
void refresh_connection_tables(const EngineState& engine, std::uint64_t handle);

}  // namespace vesk::engine
