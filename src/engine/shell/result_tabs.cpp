/*
 * Opens a held result in its own tab by building a run that is already finished and binding it to
 * the tab through a tab session. The tab is pushed first because its id is part of the session's
 * key, and the run is held before the session names it.
 */
#include "engine/shell/result_tabs.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "engine/runs/held_runs.h"
#include "engine/runs/kept_results.h"
#include "engine/runs/tab_session_table.h"
#include "engine/sessions/tab_session_watcher.h"
#include "engine/shell/shell_frame.h"

namespace vesk::engine {

namespace {

// A run that ended with the result as its one statement.
SharedRun finished_run(const EngineState& engine, const ResultToOpen& result) {
  SharedRun run = run_record_new(engine.core.next_run_id(), {}, {}, {}, result.dialect);
  {
    std::lock_guard guard(run->control_mutex);
    // Missing rows count as zero. The flag after the rows tells that more exist than are held: a
    // row_count of 1000 with 500 held rows sets it.
    const std::size_t held_rows = result.rows ? result.rows->size() : 0;
    StatementResult held{.outcome = RowsResult{result.columns, result.rows, result.row_count > held_rows},
                         .elapsed_ms = result.elapsed_ms};
    run->control.outcomes.push_back(std::move(held));
    run->control.summary = RunEnd{};
  }
  // Counted up only after the outcome and summary are stored, so whoever reacts to it finds the
  // run complete.
  run->cancel.send_if_modified([](std::uint64_t& fired) {
    ++fired;
    return true;
  });
  return run;
}

}  // namespace

OpenTabResult open_result_tab(const EngineContext& engine, std::uint64_t handle, std::string_view connection_id,
                              std::uint64_t statement_index, const ResultToOpen& result) {
  const std::string title = "Result " + std::to_string(statement_index + 1);
  OpenTabResult opened;
  opened.created = true;
  opened.workspace = run_shell_command(engine, [&](Workspace& workspace) {
    opened.id = workspace.push_tab(std::string(connection_id), TabKind{TabKind::Result{title}});
    workspace.record_activation();
    workspace.raise_counters();

    SharedRun run = finished_run(*engine, result);
    // Copied first, because the run itself is moved away on the next line.
    const std::uint64_t run_id = run->job_id;
    hold_run(*engine, std::move(run));
    {
      TabSessionTable& sessions = *engine->tab_sessions;
      std::lock_guard guard(sessions.mutex);
      // The stamp is drawn under the same lock that covers the insert.
      TabSession session = new_tab_session(handle, sessions.next_stamp());
      session.last_run = run_id;
      session.connection_key = std::string(connection_id);
      sessions.sessions.insert_or_assign(TabKey{handle, opened.id}, std::move(session));
    }

    // Result tabs are not saved: only the revision rises.
    workspace.last_runs[opened.id] = LastRun{result.row_count, unix_millis_saturating(std::chrono::system_clock::now())};
    ++workspace.revision;
  });
  ensure_tab_session_watcher(engine);
  return opened;
}

bool result_is_held(const EngineState& engine, std::string_view result_id) {
  // An engine without a kept-results store holds none.
  if (!engine.kept_results) return false;
  std::lock_guard guard(engine.kept_results->mutex);
  return find_kept_result(*engine.kept_results, result_id, std::nullopt).has_value();
}

}  // namespace vesk::engine
