/*
 * Keeps prepared imports tied to the connection they were made on. Requests look a draft up
 * through a check that compares its handle, connection id and generation with the live sessions,
 * while a detached watcher drops drafts as connection changes arrive. Both work on one
 * mutex-guarded map, and both leave running imports in place. A removed draft's table-creation
 * plan lives in a separate registry and has to be discarded along with it.
 */
#include "engine/transfer/import_drafts.h"

#include <algorithm>
#include <utility>

#include "base/async/task.h"
#include "engine/connections/connection_keys.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

// A part that is missing counts as zero. With 100 source bytes, 40 checked bytes and 10 running
// bytes the draft holds 150.
std::uint64_t ImportDraft::held_bytes() const {
  const std::uint64_t source_held = source ? source->source_bytes : 0;
  return source_held + (validation ? validation->checked_bytes : 0) + running_bytes;
}

core::VeskError import_draft_gone_error() {
  return core::VeskError(core::ErrorKind::NotFound, "This import is no longer available").with_hint("Choose the file again.");
}

core::VeskError import_connection_closed_error() {
  return core::VeskError(core::ErrorKind::Lost, "The connection this import was prepared on is closed")
      .with_hint("Connect again and choose the file again.");
}

core::VeskError import_running_error() { return core::VeskError(core::ErrorKind::Conflict, "This import is running"); }

core::VeskError import_outcome_in_doubt_error() {
  return core::VeskError::other("The last import may or may not have been written.")
      .with_hint("The connection dropped while importing. Reload the table's rows to see what is there before you "
                 "import again, or discard this import.");
}

// Lifts the "may or may not have been written" mark once the owner has read the target table
// again. The draft must be on the same handle and aim at an existing table with exactly this
// schema and name. Takes the drafts' mutex itself, so the caller must not already hold it.
void note_import_target_read(const EngineState& engine, std::uint64_t core_handle, std::string_view schema,
                             std::string_view name, std::uint64_t request_id) {
  ImportDrafts& table = *engine.import_drafts;
  std::lock_guard guard(table.mutex);
  for (auto& [id, draft] : table.drafts) {
    // Only a read numbered after the doubt began counts: with the mark at 7, requests 6 and 7
    // leave it and request 8 clears it.
    if (!draft.outcome_unknown_since || draft.core_handle != core_handle || *draft.outcome_unknown_since >= request_id) {
      continue;
    }
    const auto* existing = draft.target ? std::get_if<ImportTarget::Existing>(&draft.target->value) : nullptr;
    if (existing != nullptr && existing->schema == schema && existing->name == name) draft.outcome_unknown_since.reset();
  }
}

// The pointer leads into the map, so use it only while the map is guarded and before that entry is
// erased.
ImportDraft* find_import_draft(ImportDrafts::Map& drafts, std::uint64_t draft_id) {
  const auto found = drafts.find(draft_id);
  return found == drafts.end() ? nullptr : &found->second;
}

void remove_import_draft(const EngineState& engine, ImportDrafts::Map& drafts, std::uint64_t draft_id) {
  const auto found = drafts.find(draft_id);
  if (found == drafts.end()) return;
  // Moved out before the erase, because the plan id is still needed afterwards to discard the
  // plan. An unknown id does nothing, so removing twice is harmless.
  ImportDraft draft = std::move(found->second);
  drafts.erase(found);
  if (draft.validation && draft.validation->create_table_plan) {
    discard_schema_plan(engine, *draft.validation->create_table_plan);
  }
}

std::optional<std::uint64_t> connection_generation(const EngineState& engine, std::string_view connection_id) {
  return engine.sessions->connection_generation(connection_id);
}

core::Result<ImportConnection> resolve_import_connection(const EngineState& engine, std::uint64_t core_handle) {
  std::optional<std::string> connection_id;
  for (auto& [handle, id] : list_open_handles(engine)) {
    if (handle == core_handle) connection_id = std::move(id);
  }
  if (!connection_id) return core::fail(core::VeskError(core::ErrorKind::Lost, "Connect before importing"));
  {
    // The handle closed between the two reads.
    auto& table = engine.sessions->handles();
    std::lock_guard guard(table.mutex);
    if (!table.records.contains(core_handle)) {
      return core::fail(core::VeskError(core::ErrorKind::Lost, "The connection to the database is not available"));
    }
  }
  auto saved = find_saved_connection(engine, *connection_id);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The generation is recorded now so that import_draft_connection_current can later compare it
  // with the live one.
  return ImportConnection{*connection_id, saved->engine, connection_generation(engine, saved->id)};
}

bool import_draft_connection_current(const EngineState& engine, const ImportDraft& draft) {
  const auto open = list_open_handles(engine);
  const bool handle_open = std::any_of(open.begin(), open.end(), [&](const auto& pair) {
    return pair.first == draft.core_handle && pair.second == draft.connection_id;
  });
  // An open handle alone is not enough: the generation must also equal the one stored in the
  // draft, so a draft is refused once that number has moved on.
  return handle_open && connection_generation(engine, draft.connection_id) == draft.generation;
}

core::Result<ImportDraft*> checked_import_draft(const EngineState& engine, ImportDrafts::Map& drafts,
                                                std::uint64_t draft_id) {
  ImportDraft* draft = find_import_draft(drafts, draft_id);
  if (draft == nullptr) return core::fail(import_draft_gone_error());
  if (import_draft_connection_current(engine, *draft)) return draft;
  // A stale draft is removed on the way out, so asking again gives "no longer available" instead
  // of "closed". A running one stays, since its import still needs the entry; the caller gets the
  // error either way.
  if (!draft->running) remove_import_draft(engine, drafts, draft_id);
  return core::fail(import_connection_closed_error());
}

// The arguments are taken by value because the coroutine outlives the call that made it. The weak
// pointers are locked only after a change arrives and released before the next wait, so an idle
// watcher does not keep the engine or the drafts alive.
base::Async<void> import_draft_watcher(std::weak_ptr<ImportDrafts> weak_drafts, std::weak_ptr<EngineState> weak_engine,
                                       base::BroadcastReceiver<ConnectionStateChange> changes) {
  for (;;) {
    base::BroadcastRecv<ConnectionStateChange> received = co_await changes.recv();
    if (!received) {
      // Lagging means some changes were missed, not that the channel closed. Drafts they would
      // have removed are still caught by checked_import_draft when next used.
      if (received.error().kind == base::BroadcastRecvError::Kind::Lagged) continue;
      co_return;
    }
    auto drafts = weak_drafts.lock();
    if (!drafts) co_return;
    const ConnectionStateChange& change = *received;
    const ConnectionState::Open* open = change.state.if_open();
    std::vector<std::uint64_t> plans;
    {
      std::lock_guard guard(drafts->mutex);
      for (auto it = drafts->drafts.begin(); it != drafts->drafts.end();) {
        const ImportDraft& draft = it->second;
        // For a draft on handle 4, a change of its connection to open on handle 4 keeps it; open
        // on handle 5, or a state that is not open, removes it. Changes of other connections leave
        // it alone.
        const bool stays = draft.running || draft.connection_id != change.connection_id ||
                           (open != nullptr && open->handle == draft.core_handle);
        if (stays) {
          ++it;
          continue;
        }
        // Plan ids are only collected here and discarded after the block, so the schema plan
        // registry is not called with the drafts' mutex held. The id must be copied before the
        // erase destroys the draft.
        if (draft.validation && draft.validation->create_table_plan) plans.push_back(*draft.validation->create_table_plan);
        it = drafts->drafts.erase(it);
      }
    }
    if (plans.empty()) continue;
    auto engine = weak_engine.lock();
    if (!engine) co_return;
    for (const std::uint64_t plan : plans) discard_schema_plan(*engine, plan);
  }
}

void start_import_draft_watcher(const EngineContext& engine) {
  // Later calls return here, so a single watcher serves the drafts and a change is not handled
  // twice.
  if (!engine->import_drafts->mark_watcher_started()) return;
  // Subscribes before the task is spawned, so changes made between this call and the task's first
  // run are not missed.
  auto watching = import_draft_watcher(engine->import_drafts, engine, engine->sessions->subscribe_changes());
  // Detached: it ends when the registry's broadcast closes.
  base::spawn(engine->executor, std::move(watching));
}

}  // namespace vesk::engine
