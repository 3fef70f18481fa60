/*
 * Runs a caller's change on the workspace and carries out what follows from it. Under the
 * workspace lock, frame_steps applies the change, fills in missing databases, and compares the
 * revision before and after to decide whether to publish. With the lock released it schedules the
 * save of the tabs. run_shell_command then records the active tab's connection, a step
 * run_shell_frame leaves out. A change that does not move the workspace's revision is therefore
 * not published on its own account.
 */
#include "engine/shell/shell_frame.h"

#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json/value.h"
#include "engine/connections/connection_keys.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/settings/apply_settings_patch.h"
#include "engine/settings/settings_cache.h"
#include "engine/state/engine_push.h"
#include "engine/state/shell_state.h"
#include "engine/workspace/tabs_saving.h"

namespace vesk::engine {

namespace {

// Workspace lock held. Each key's connection is asked once per frame.
bool fill_in_databases(const EngineState& engine, Workspace& workspace) {
  // The keys are views of the tabs' own connection_id strings, valid because the loop neither
  // adds, removes nor moves tabs. An empty value means the connection was already looked at and
  // gave no database, so two tabs on a closed connection cost one lookup.
  std::map<std::string_view, std::optional<std::string>> current;
  bool filled = false;
  for (Tab& tab : workspace.tabs) {
    if (tab.database) continue;
    auto [it, fresh] = current.try_emplace(tab.connection_id);
    if (fresh) {
      const ConnectionState state = engine.sessions->connection_state(tab.connection_id);
      if (std::holds_alternative<ConnectionState::Open>(state.value)) {
        it->second = connection_current_database(engine, tab.connection_id);
      }
    }
    if (!it->second) continue;
    tab.database = *it->second;
    filled = true;
  }
  return filled;
}

struct FrameEnd {
  WorkspaceDto reply;
  std::optional<std::string> active_connection;
};

FrameEnd frame_steps(const EngineState& engine, const std::set<std::string>& known_keys, const ShellChange& change) {
  ShellState& shell = *engine.shell;
  FrameEnd end;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(shell.workspace_mutex);
    Workspace& workspace = shell.workspace;
    const std::uint64_t noted = workspace.revision;
    change(workspace);
    if (fill_in_databases(engine, workspace)) {
      ++workspace.save_generation;
      ++workspace.revision;
    }
    const bool changed = workspace.revision != noted;
    // fetch_add returns the old number, hence the + 1: from 7, a changed frame replies with 8 and
    // leaves 8 stored, and an unchanged frame after it replies with 8 again.
    const std::uint64_t rev = changed ? shell.workspace_rev.fetch_add(1) + 1 : shell.workspace_rev.load();
    end.reply = tab_list_dtos(workspace, rev, known_keys);
    // Sent while the workspace lock is still held, so that frames push their records in the order
    // of their rev.
    if (changed) shell.push.send(EnginePush(WorkspacePush{clone_shell_reply(end.reply)}));
    if (const Tab* active = workspace.active_tab()) end.active_connection = active->connection_id;
    generation = workspace.save_generation;
  }
  schedule_tabs_save(engine.shell, generation);
  return end;
}

// A failure leaves the setting as it was; the command still succeeds.
void record_last_connection(const EngineContext& engine, std::string_view connection_key) {
  const std::string id(connection_id_of_key(connection_key));
  {
    std::lock_guard guard(engine->settings->mutex);
    // An id that is already stored ends here without a settings patch. Otherwise the guard is
    // released at the end of this block, before the patch is applied.
    if (engine->settings->value.general.last_connection_id == id) return;
  }
  base::json::Value patch(base::json::Object{
      {"general", base::json::Value(base::json::Object{{"last_connection_id", base::json::Value(id)}})}});
  (void)apply_settings_patch(engine, patch);
}

}  // namespace

std::set<std::string> copy_known_keys(const EngineState& engine) {
  std::lock_guard guard(engine.shell->known_keys_mutex);
  return engine.shell->known_keys;
}

WorkspaceDto run_shell_frame(const EngineState& engine, const std::set<std::string>& known_keys,
                             const ShellChange& change) {
  return frame_steps(engine, known_keys, change).reply;
}

WorkspaceDto run_shell_command(const EngineContext& engine, const ShellChange& change) {
  const std::set<std::string> known_keys = copy_known_keys(*engine);
  FrameEnd end = frame_steps(*engine, known_keys, change);
  if (end.active_connection) record_last_connection(engine, *end.active_connection);
  return std::move(end.reply);
}

}  // namespace vesk::engine
