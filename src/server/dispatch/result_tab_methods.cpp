/*
 * Answers the request that opens a held run's result in a tab of its own. `result_tab_method`
 * takes the parameters out of the request and spawns `open_result_tab_method`, which checks that
 * the run is still the tab's latest, translates sort and filter, and then opens the result on the
 * blocking pool. A run that was replaced or is no longer held is answered as "superseded"; other
 * engine errors pass through `error_with_refused_kind`.
 */
#include "server/dispatch/result_tab_methods.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/runs/held_runs.h"
#include "engine/runs/result_tab.h"
#include "engine/runs/tab_sessions.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/task_await.h"
#include "server/params/result_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/shell_replies.h"
#include "server/wire/workspace_of_engine.h"

namespace vesk::server {

namespace {

constexpr std::string_view not_held_message = "That run's results are no longer held. Run the query again.";

// Only the tab's latest run is readable: an older reference is superseded.
bool run_is_current(const engine::EngineState& engine, std::uint64_t conn, std::uint64_t tab, std::uint64_t run) {
  // The first test turns away a run the tab has moved on from, the second a run the tab still
  // names but the engine no longer holds.
  return engine::tab_session_results(engine, conn, tab) == run && engine::find_held_run(engine, run) != nullptr;
}

ErrorDto superseded() { return ErrorDto::make("superseded", std::string(not_held_message)); }

base::Async<MethodResult> open_result_tab_method(engine::EngineContext engine, params::OpenResultTabParams params) {
  if (!run_is_current(*engine, params.conn, params.tab, params.run)) co_return std::unexpected(superseded());
  engine::ResultSort sort;
  if (params.sort) {
    sort = std::pair{std::uint64_t{params.sort->column}, params.sort->dir == params::ResultSortDir::Desc
                                                             ? engine::ResultSortDir::Desc
                                                             : engine::ResultSortDir::Asc};
  }
  std::optional<std::string> filter;
  if (params.filter) filter = params.filter->str();
  auto call = [engine = std::move(engine), params, sort, filter = std::move(filter)]() -> MethodResult {
    auto opened = engine::open_held_result_tab(engine, params.run, params.index, sort, filter, params.conn);
    if (!opened) {
      // The run can go after the check at the top, so the engine's own refusal is mapped to
      // "superseded" as well. It is recognised by its exact text: `not_held_message` must stay the
      // same as the engine's wording, or this case falls through to the general error below.
      if (opened.error().message == not_held_message) return std::unexpected(superseded());
      return std::unexpected(error_with_refused_kind(opened.error()));
    }
    return to_reply_value(OpenTabResult{opened->id, opened->created, workspace_of_engine(opened->workspace)});
  };
  co_return co_await run_blocking_and_await(std::move(call), "The result could not be opened");
}

}  // namespace

bool answers_result_tab_method(Method method) { return method == Method::openResultTab; }

base::Async<MethodResult> result_tab_method(UiRequest request, engine::EngineContext engine) {
  params::OpenResultTabParams params = request.params<params::OpenResultTabParams>();
  co_return co_await spawn_and_await(open_result_tab_method(std::move(engine), std::move(params)));
}

}  // namespace vesk::server
