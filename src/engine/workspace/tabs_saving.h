#pragma once
// Saving the open tabs under "ui.tabs": after a burst of changes (a task that
// waits 300 ms after the last one), when the last engine handle goes, and at
// shutdown. A document is written only when the saved form changed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "base/async/async.h"
#include "engine/store/store_error.h"
#include "engine/workspace/tabs_save_slot.h"

namespace vesk::engine {

struct ShellState;

inline constexpr auto tabs_save_delay = std::chrono::milliseconds(300);

// True: the document was written; false: nothing to write.
using TabsSaved = std::expected<bool, StoreError>;

// The caller holds the save lock and passes the `last` it guards. Takes the
// workspace lock only to read the tabs, and the store's lock only to write.
// A failure leaves `last` as it was, so the next run writes again.
TabsSaved save_open_tabs(ShellState& shell, LastSavedTabs& last);

// Under the save lock: when `generation` differs from the last saved one,
// replaces the waiting save task by a new one. Never called with the
// workspace lock held.
void schedule_tabs_save(const std::shared_ptr<ShellState>& shell, std::uint64_t generation);

// Takes the save lock around `save_open_tabs`, keeping the failure's text
// as the last save error. Blocking.
TabsSaved save_tabs_locked(ShellState& shell);

// When the shell state still exists and the tabs changed since the last
// save, saves them at once; a failure is not reported. Never throws.
void flush_tabs_if_changed(const std::weak_ptr<ShellState>& shell) noexcept;

// The save task: holds the shell state only weakly, waits `tabs_save_delay`,
// saves on the blocking pool, then asks again for the generation reached
// meanwhile; a failure writes one line on standard error and asks nothing.
base::Async<void> save_tabs_task(std::weak_ptr<ShellState> shell);

}  // namespace vesk::engine
