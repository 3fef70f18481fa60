#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async_mutex.h"
#include "base/async/broadcast.h"
#include "engine/connections/ui_prefs.h"
#include "engine/state/engine_push.h"
#include "engine/workspace/tabs_save_slot.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

class Store;

// The shell's shared record, as far as the saved connections and the
// sidebar preferences need it; the workspace adds its own members.
//
// Lock order: taken after the saved-state lock, never before it; `mutex`
// and `known_keys_mutex` are never held together.
struct ShellState {
  static constexpr std::size_t push_capacity = 256;

  explicit ShellState(UiPrefs prefs, std::uint64_t first_rev, bool reveal)
      : published_prefs(std::move(prefs)), prefs_rev(first_rev), reveal_connections(reveal) {}

  // Guards `published_prefs` and `reveal_connections`; the revision grows
  // with an atomic add made while it is held.
  std::mutex mutex;
  UiPrefs published_prefs;
  std::atomic<std::uint64_t> prefs_rev;
  // While set, every published copy shows the sidebar open on Connections.
  bool reveal_connections = false;

  // Rebuilt by `known_connection_keys`; a save of one connection brings up
  // that connection's keys alone (`refresh_saved_connection`).
  std::mutex known_keys_mutex;
  std::set<std::string> known_keys;

  // Held by the removal of a saved connection from the deletion of its rows
  // until its tabs and sessions are gone, and by the saved-connection
  // watcher while it reads the rows and ends what lost its row, so the
  // watcher never takes apart a removal under way.
  base::AsyncMutex removals;

  // The workspace change channel. Sending with no subscriber is not an
  // error.
  base::BroadcastSender<EnginePush> push = base::broadcast_channel<EnginePush>(push_capacity).first;

  // The open tabs and their saving (engine/workspace/). Lock order:
  // `save_mutex`, then `workspace_mutex`, then the store's lock; nothing
  // takes `save_mutex` while holding `workspace_mutex`, and no engine handle
  // is released while either is held (the last one saves the tabs).
  std::shared_ptr<Store> store;
  // Runs the save task.
  boost::asio::any_io_executor executor;
  std::mutex workspace_mutex;
  Workspace workspace;
  // The "rev" of the workspace reply; raised by one for each published
  // change.
  std::atomic<std::uint64_t> workspace_rev{0};
  std::mutex save_mutex;
  TabsSaveSlot save_slot;
  // Unset: every write is allowed. Set before the engine is shared.
  TabsWriteCheck tabs_write_allowed;
};

}  // namespace vesk::engine
