/*
 * Answers four methods of the shell: the theme lists, suggestions for a connection draft, dropping
 * a tab's related filter, and picking the connection of a saved query. The first two are answered
 * directly in the request's coroutine; the other two are packed with an engine handle and their
 * params into a callable for run_blocking_and_await. Each helper turns decoded params into engine
 * input, calls the engine and encodes what it answers, so nothing is kept here between requests.
 */
#include "server/dispatch/shell_admin_methods.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/dialect/filter_condition.h"
#include "engine/connections/connect_settings.h"
#include "engine/connections/connection_suggestions.h"
#include "engine/connections/database_labels.h"
#include "engine/connections/open_database.h"
#include "engine/connections/saved_query_target.h"
#include "engine/connections/store_connection.h"
#include "engine/settings/settings_cache.h"
#include "engine/shell/open_tabs.h"
#include "engine/shell/tab_navigation.h"
#include "engine/themes/builtin_themes.h"
#include "server/dispatch/connection_draft.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/query_from_dto.h"
#include "server/dispatch/task_await.h"
#include "server/params/query_dto.h"
#include "server/params/saved_query_params.h"
#include "server/params/suggest_draft_params.h"
#include "server/wire/admin_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/theme_replies.h"
#include "server/wire/workspace_of_engine.h"

namespace vesk::server {

namespace {

using base::Async;

MethodResult themes(const engine::EngineState& engine) {
  ThemesResult result{engine::builtin_themes(), engine::current_settings(engine).appearance.custom_themes};
  return to_reply_value(result);
}

// The draft's name is the one text refused here. A tunnel problem is no refusal: it goes into the
// input with the rest, and the engine still answers.
MethodResult suggest_draft(const params::SuggestDraftParams& params) {
  if (auto refusal = check_text(family_limits::name, params.draft.name)) return std::unexpected(ErrorDto::refused(*refusal));
  const engine::SavedConnection connection = saved_connection_of_draft(params.draft);
  engine::DraftSuggestionInput input;
  if (params.draft.id) input.id = params.draft.id->str();
  input.name = connection.name;
  input.env = connection.env;
  input.spec = engine::connect_spec_for(false, connection);
  input.ssl_touched = params.ssl_touched.value_or(false);
  if (params.port_text) input.port_text = params.port_text->str();
  input.tunnel_problem = engine::validate_tunnel_spec(connection);
  return to_reply_value(engine::suggest_connection_details(input));
}

std::vector<engine::Filter> workspace_filters(const std::vector<core::FilterCondition>& conditions) {
  std::vector<engine::Filter> filters;
  filters.reserve(conditions.size());
  for (const core::FilterCondition& condition : conditions) {
    filters.push_back({condition.column.str(), condition.op, condition.value.str()});
  }
  return filters;
}

// Whether the grid's query still shows exactly the tab's related rows: its
// plain filters are the related filter and it asks for no alternatives.
bool query_differs(const params::QueryDto& dto, const engine::TabFilter& related) {
  const engine::GridQuery query = query_from_dto(dto);
  // Alternatives alone make the query differ, even when its plain filters equal the related ones,
  // because the comparison below sees only the plain filters.
  if (!query.any_of.empty()) return true;
  return engine::filter_conditions_differ(workspace_filters(query.filters), related);
}

// Without a query the filter is dropped at once. With one it is dropped only when that query has
// moved away from the related filter: a tab filtered on id = 5 whose grid still asks for just that
// gets its workspace back unchanged.
MethodResult clear_related_filter(const params::ClearRelatedFilterParams& params, const engine::EngineContext& engine) {
  if (params.query) {
    engine::WorkspaceDto snapshot = engine::get_workspace(engine);
    const auto related = related_filter_of_tab(snapshot, params.tab);
    // A tab that is gone or has no related filter also ends here. The test for none must stay
    // first, since the second part dereferences it.
    if (!related || !query_differs(*params.query, *related)) return to_reply_value(workspace_of_engine(snapshot));
  }
  return to_reply_value(workspace_of_engine(engine::clear_related_filters(engine, params.tab)));
}

// Collects the ids of the entries whose label rules set no_redirect, so the choice of a target
// gets them as one ready set.
engine::ConnectionIdSet no_redirect_keys(const engine::EngineState& engine,
                                         const std::vector<engine::SavedConnection>& entries) {
  engine::ConnectionIdSet keys;
  for (const engine::SavedConnection& entry : entries) {
    if (engine::label_rules_for_connection(engine, entry.id).no_redirect) keys.insert(entry.id);
  }
  return keys;
}

MethodResult saved_query_target(const params::SavedQueryTargetParams& params, const engine::EngineState& engine) {
  auto entries = engine::list_open_databases(engine);
  if (!entries) return std::unexpected(ErrorDto::from_error(entries.error()));
  // Each id stays unset when the request leaves it out, rather than becoming an empty text.
  std::optional<std::string> query_connection;
  std::optional<std::string> active_connection;
  if (params.connection_id) query_connection = params.connection_id->str();
  if (params.active_connection_id) active_connection = params.active_connection_id->str();
  engine::SavedQueryTarget target =
      engine::saved_query_target(*entries, query_connection, active_connection, no_redirect_keys(engine, *entries));
  return to_reply_value(SavedQueryTargetResult{std::move(target.connection_id), target.redirected,
                                               std::move(target.words)});
}

}  // namespace

// Splits the tab's filters by column: of one condition on the any-column marker and two on named
// columns, the first goes to any_column and the two to conditions, each group in its original
// order.
std::optional<engine::TabFilter> related_filter_of_tab(const engine::WorkspaceDto& snapshot, std::uint64_t tab) {
  const auto found = std::find_if(snapshot.tabs.begin(), snapshot.tabs.end(),
                                  [tab](const engine::TabDto& candidate) { return candidate.id == tab; });
  // A missing tab, no filter list and an empty list all give nullopt, so a returned filter holds
  // at least one condition.
  if (found == snapshot.tabs.end() || !found->related_filters || found->related_filters->empty()) return std::nullopt;
  engine::TabFilter filter;
  std::vector<engine::Filter> any;
  for (const engine::Filter& condition : *found->related_filters) {
    (condition.column == core::any_column_marker ? any : filter.conditions).push_back(condition);
  }
  // Stays unset, not an empty list, when no condition used the marker.
  if (!any.empty()) filter.any_column = std::move(any);
  return filter;
}

// Must name the same methods as the switch in shell_admin_method, which answers "not available"
// for one it lacks.
bool answers_shell_admin_method(Method method) {
  switch (method) {
    case Method::themes:
    case Method::suggestDraft:
    case Method::clearRelatedFilter:
    case Method::savedQueryTarget: return true;
    default: return false;
  }
}

Async<MethodResult> shell_admin_method(UiRequest request, engine::EngineContext engine) {
  switch (request.method()) {
    case Method::themes: co_return themes(*engine);
    case Method::suggestDraft: co_return suggest_draft(request.params<params::SuggestDraftParams>());
    case Method::clearRelatedFilter: {
      // The workspace's shell commands read and save through the store.
      auto work = [engine = std::move(engine), params = std::move(request.params<params::ClearRelatedFilterParams>())] {
        return clear_related_filter(params, engine);
      };
      co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
    }
    case Method::savedQueryTarget: {
      // The params are moved out of the request, so the callable owns what it reads; the request's
      // copy must not be read after this.
      auto work = [engine = std::move(engine), params = std::move(request.params<params::SavedQueryTargetParams>())] {
        return saved_query_target(params, *engine);
      };
      co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
    }
    default: break;
  }
  co_return std::unexpected(not_available(request.method()));
}

}  // namespace vesk::server
