/*
 * Starts, reports on and cancels searches through a whole database. `search_method` answers in one
 * plain call without awaiting: starting checks the parameters and returns an id at once, and the
 * front end then uses that id to ask for the kept state or to cancel. The results live in the
 * engine, so nothing is stored here between calls.
 */
#include "server/dispatch/search_methods.h"

#include <utility>

#include "engine/search/database_search.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/family_frame.h"
#include "server/params/cancel_params.h"
#include "server/params/server_tool_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/search_of_engine.h"
#include "server/wire/search_replies.h"

namespace vesk::server {

namespace {

// Both the default and the upper limit for a request's `max_tables`.
constexpr std::uint64_t max_search_tables = 100;
// Tables with matches after which a search stops.
constexpr std::uint64_t search_match_cap = 20;

MethodResult search_start(const engine::EngineContext& engine, const params::DbSearchStartParams& params) {
  if (auto over = check_text(family_limits::search_text, params.text.view())) {
    return std::unexpected(ErrorDto::refused(std::move(*over)));
  }
  const std::uint64_t max_tables = params.max_tables.value_or(max_search_tables);
  // An absent value has become 100 by now and passes; an explicit 0 or 101 is refused, not
  // clamped. The message repeats the limit in words and must change with the constant.
  if (max_tables < 1 || max_tables > max_search_tables) {
    return std::unexpected(ErrorDto::refused("Stop after between 1 and 100 tables"));
  }
  auto started = engine::start_database_search(
      engine, params.conn, engine::DatabaseSearchSettings{params.text.str(), params.include_views, max_tables,
                                                          search_match_cap});
  if (!started) return std::unexpected(error_with_refused_kind(started.error()));
  // One id fills both fields, so the same number serves `searchState` as a search id and
  // `searchCancel` as a job id.
  return to_reply_value(SearchStartResult{*started, *started});
}

MethodResult search_state(const engine::EngineState& engine, const params::DbSearchStateParams& params) {
  std::optional<engine::KeptSearch> kept = engine::search_result_lookup(engine, params.search_id);
  // A search kept for another connection gets the same answer as one that is gone, so an id does
  // not reveal results across connections.
  if (!kept || kept->conn != params.conn) {
    return std::unexpected(ErrorDto::make("notFound", "That search is no longer kept. Search again."));
  }
  return to_reply_value(search_state_result(*kept));
}

}  // namespace

bool answers_search_method(Method method) {
  return method == Method::searchStart || method == Method::searchState || method == Method::searchCancel;
}

MethodResult search_method(UiRequest& request, const engine::EngineContext& engine) {
  switch (request.method()) {
    case Method::searchStart:
      return search_start(engine, request.params<params::DbSearchStartParams>());
    case Method::searchState:
      return search_state(*engine, request.params<params::DbSearchStateParams>());
    case Method::searchCancel:
      return to_reply_value(
          KnownResult{engine::cancel_search_job(*engine, request.params<params::CancelParams>().job_id)});
    default:
      return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
