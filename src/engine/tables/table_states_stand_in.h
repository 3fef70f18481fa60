#pragma once
// STAND-IN for the table states of the table editor until they land: the
// change channel the tab-session watcher follows (reporting only a handle's
// session access), which tables of a handle are open or being saved, and
// which have kept drafts. The table-state issue replaces this file and moves
// the channel into its registry.

#include <compare>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <variant>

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

using TableStateChange = std::variant<HandleAccessChange>;

class TableStates {
 public:
  static constexpr std::size_t change_capacity = 256;

  base::BroadcastReceiver<TableStateChange> subscribe() const { return changes_.subscribe(); }
  void publish(TableStateChange change) const { changes_.send(std::move(change)); }

  // Each under the table-view lock.
  void open_view(std::uint64_t handle, TableKey table);
  bool remove_view(std::uint64_t handle, const TableKey& table);
  bool has_view(std::uint64_t handle, const TableKey& table) const;
  void set_saving(std::uint64_t handle, const TableKey& table, bool saving);
  // Whether a table of the handle is being saved (the relock busy check).
  bool handle_has_saving_table(std::uint64_t handle) const;

  // Under the kept-drafts lock.
  void keep_draft(std::uint64_t handle, TableKey table);
  bool remove_kept_draft(std::uint64_t handle, const TableKey& table);
  bool has_kept_draft(std::uint64_t handle, const TableKey& table) const;

 private:
  using Entry = std::tuple<std::uint64_t, TableKey>;

  base::BroadcastSender<TableStateChange> changes_ =
      base::broadcast_channel<TableStateChange>(change_capacity).first;
  mutable std::mutex views_mutex_;
  std::set<Entry> views_;
  std::set<Entry> saving_;
  mutable std::mutex kept_mutex_;
  std::set<Entry> kept_;
};

// Re-evaluates the open tables of a handle after its session access or
// environment changed; here it only publishes the handle's access.
void refresh_connection_tables(const EngineState& engine, std::uint64_t handle);

}  // namespace vesk::engine
