/*
 * Writes the open tabs to the store when their saved form has changed, comparing generations first
 * and documents second. A scheduled task sleeps, saves on the blocking pool and then checks
 * whether newer changes need another round, while the flush saves at once on the calling thread.
 * These paths share the save slot and reach it under the save mutex. Locks are taken in the order
 * save, then workspace or store, and the last two are not held together.
 */
#include "engine/workspace/tabs_saving.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/runtime/run_blocking.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace {

std::uint64_t current_generation(ShellState& shell) {
  std::lock_guard guard(shell.workspace_mutex);
  return shell.workspace.save_generation;
}

}  // namespace

TabsSaved save_open_tabs(ShellState& shell, LastSavedTabs& last) {
  SavedTabs saved;
  std::uint64_t generation = 0;
  {
    // The tabs and their generation are read under one lock; read apart, a change in between could
    // be marked as saved without being in the document.
    std::lock_guard guard(shell.workspace_mutex);
    saved = saved_tabs_of(shell.workspace);
    generation = shell.workspace.save_generation;
  }
  if (generation == last.save_generation) return false;
  // A change undone before the save costs no write.
  if (last.written && *last.written == saved) {
    last.save_generation = generation;
    return false;
  }
  if (shell.tabs_write_allowed && !shell.tabs_write_allowed()) {
    // Not written, and not asked again until the next change; the document
    // last written stays the one to compare with.
    last.save_generation = generation;
    return false;
  }
  // The text is built after the workspace lock is released, so other users of the tabs do not wait
  // for it or for the store.
  const std::string text = write_saved_tabs(saved);
  {
    StoreLock held = shell.store->lock();
    if (auto put = ui_state_put(held, "ui.tabs", text); !put) return std::unexpected(std::move(put.error()));
  }
  last.written = std::move(saved);
  last.save_generation = generation;
  return true;
}

void schedule_tabs_save(const std::shared_ptr<ShellState>& shell, std::uint64_t generation) {
  // Saving takes the workspace mutex while holding this one, so a caller that already held the
  // workspace mutex would reverse the order and could deadlock.
  std::lock_guard guard(shell->save_mutex);
  if (generation == shell->save_slot.last.save_generation) return;
  // Assigning aborts the task that waited: a burst ends in one save.
  shell->save_slot.pending =
      base::AbortOnDrop<void>(base::spawn(shell->executor, save_tabs_task(std::weak_ptr<ShellState>(shell))));
}

TabsSaved save_tabs_locked(ShellState& shell) {
  std::lock_guard guard(shell.save_mutex);
  TabsSaved saved = save_open_tabs(shell, shell.save_slot.last);
  if (saved) {
    shell.save_slot.last_error.reset();
  } else {
    shell.save_slot.last_error = saved.error().what();
  }
  return saved;
}

void flush_tabs_if_changed(const std::weak_ptr<ShellState>& weak) noexcept {
  try {
    const std::shared_ptr<ShellState> shell = weak.lock();
    if (!shell) return;
    std::lock_guard guard(shell->save_mutex);
    if (current_generation(*shell) == shell->save_slot.last.save_generation) return;
    (void)save_open_tabs(*shell, shell->save_slot.last);
  } catch (...) {
    // Releasing a handle never fails; the next change or the shutdown
    // saves again.
  }
}

base::Async<void> save_tabs_task(std::weak_ptr<ShellState> weak) {
  co_await base::sleep_for(tabs_save_delay);
  if (weak.expired()) co_return;
  // The strong handle lives only inside the blocking call, so neither the sleep nor the wait for
  // the result keeps the shell state alive. An empty result means the state was gone.
  auto save = [weak]() -> std::optional<TabsSaved> {
    const std::shared_ptr<ShellState> shell = weak.lock();
    if (!shell) return std::nullopt;
    return save_tabs_locked(*shell);
  };
  const std::optional<TabsSaved> saved = co_await base::run_blocking(std::move(save));
  if (!saved) co_return;
  if (!*saved) {
    fmt::print(stderr, "vesk: could not save the open tabs: {}\n", saved->error().what());
    co_return;
  }
  const std::shared_ptr<ShellState> shell = weak.lock();
  if (!shell) co_return;
  // Changes during the save raise the counter: with 7 saved and 9 reached, a new task is
  // scheduled, while at 7 the call below returns without one.
  const std::uint64_t generation = current_generation(*shell);
  schedule_tabs_save(shell, generation);
}

}  // namespace vesk::engine
