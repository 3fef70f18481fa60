/*
 * Removes a saved connection in stages: the store deletes its rows in a blocking task, the engine
 * drops its state and waits for the closes, then the sidebar preferences are updated. The later
 * stages run only when the first hands out the removed connection, even if an error stands beside
 * it. The first and last stages take the saved-state lock separately, so it is not held while
 * closes are awaited.
 */
#include "engine/connections/connection_removal.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "core/bridge/core_client.h"
#include "engine/connections/connection_keys.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// Ends the connection key at the front of a kept draft's key.
constexpr char unit_separator = '\x1f';

// The store stage's outcome. When only the secrets failed (they go last),
// the rows are gone: the connection is then handed out beside the error, so
// the later stages still clear what the engine keeps of it.
struct TaskOutcome {
  // At least one of the two is set; an error alone means the removal stops there.
  std::optional<RemovalTaskResult> removed;
  std::optional<core::VeskError> error;
};

TaskOutcome run_removal_task(const EngineState& engine, std::string_view id) {
  auto saved_state = engine.sessions->lock_saved_state();
  auto loaded = load_saved_connections(engine);
  if (!loaded) return {std::nullopt, std::move(loaded.error())};
  const auto found = std::ranges::find(*loaded, id, &SavedConnection::id);
  if (found == loaded->end()) {
    return {std::nullopt, core::VeskError(core::ErrorKind::NotFound, "There is no saved connection with that id")};
  }
  TaskOutcome outcome{RemovalTaskResult{*found, std::move(*loaded)}, std::nullopt};
  if (auto deleted = engine.store->delete_connection(id); !deleted) {
    outcome.error = engine_error_from_state_error(deleted.error(), "Could not remove the connection: ");
    // Only a failure of kind Secret leaves `removed` set. Any other one clears it, which keeps the
    // later stages from forgetting a connection that was not deleted.
    if (deleted.error().kind() != StoreError::Kind::Secret) outcome.removed.reset();
  }
  return outcome;
}

}  // namespace

// Stricter than the outcome it wraps: a failure of the secrets alone is also returned as an error,
// and the removed connection is then not handed out.
core::Result<RemovalTaskResult> remove_connection_task(const EngineState& engine, std::string_view id) {
  TaskOutcome outcome = run_removal_task(engine, id);
  if (outcome.error) return std::unexpected(std::move(*outcome.error));
  return std::move(*outcome.removed);
}

base::Async<core::Result<RemovedConnection>> remove_connection(EngineContext engine, std::string id) {
  std::optional<TaskOutcome> outcome;
  // Captures copies, since the task runs while this coroutine is suspended and `id` is still
  // needed afterwards.
  auto task_call = [engine, id] { return run_removal_task(*engine, id); };
  try {
    outcome = co_await base::run_blocking(std::move(task_call));
  } catch (...) {
    co_return core::fail(core::VeskError::other("The removal was interrupted"));
  }
  if (!outcome->removed) co_return std::unexpected(std::move(*outcome->error));
  const RemovalTaskResult& task = *outcome->removed;

  co_await forget_removed_connection(engine, id);

  RemovedConnection removed{id, connection_group_key(task.removed), false};
  // `before` was read ahead of the delete and still holds the removed connection, so it is skipped
  // by id; otherwise the group would look used by its own last member.
  removed.group_still_used = std::ranges::any_of(task.before, [&](const SavedConnection& other) {
    return other.id != id && connection_group_key(other) == removed.group_key;
  });

  {
    auto saved_state = engine->sessions->lock_saved_state();
    auto saved = update_ui_prefs(*engine->store, *engine->shell, [&](UiPrefs& prefs) {
      forget_connection_in_prefs(prefs, id, removed.group_key, removed.group_still_used);
      if (!removed.group_still_used) prefs.groups.erase(removed.group_key);
    });
    if (!saved) co_return core::fail(core::VeskError::other(std::move(saved.error())));
  }
  // A secret failure kept from the first stage. When saving the preferences fails as well, that
  // error has been answered above instead.
  if (outcome->error) co_return std::unexpected(std::move(*outcome->error));
  co_return removed;
}

base::Async<void> forget_removed_connection(EngineContext engine, std::string id) {
  forget_connection_state(*engine, id);
  forget_in_last_session(*engine, id);
  drop_connection_entry(*engine, id);
  std::vector<core::CoreReplyReceiver> closes;
  // Every handle is released before the first reply is awaited, so the closes need not wait for
  // one another. The replies' results are ignored: a failed close does not stop the removal.
  for (const std::uint64_t handle : handles_of_connection(*engine, id)) {
    for (core::CoreReplyReceiver& reply : release_core_handle(*engine, handle)) closes.push_back(std::move(reply));
  }
  for (core::CoreReplyReceiver& reply : closes) (void)co_await core::await_core_reply(std::move(reply));
  drop_connection_drafts(*engine, id);
}

void drop_connection_drafts(const EngineState& engine, std::string_view key) {
  const std::string_view id = connection_id_of_key(key);
  KeptDrafts& kept = engine.tables->kept_drafts();
  std::lock_guard guard(kept.mutex);
  const auto removed = std::erase_if(kept.map, [id](const auto& entry) {
    // Cut twice: first at the separator, then at "@". "abc@db" followed by the separator and more
    // text gives "abc@db", then "abc".
    const std::string_view draft_key = entry.first;
    // Drafts kept under a connection key with a database ("abc@db") go too.
    return connection_id_of_key(draft_key.substr(0, draft_key.find(unit_separator))) == id;
  });
  // Written while the mutex is still held, so the map cannot change during the save.
  if (removed > 0) save_kept_drafts(engine, kept.map);
}

void forget_connection_in_prefs(UiPrefs& prefs, std::string_view id, std::string_view group_key,
                                bool group_still_used) {
  prefs.expanded_envs.erase(std::string(id));
  std::erase_if(prefs.recent_tables, [&](const RecentTable& table) { return table.connection_id == id; });
  if (!group_still_used) prefs.folded_groups.erase(std::string(group_key));
}

}  // namespace vesk::engine
