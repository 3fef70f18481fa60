/*
 * Answers the workspace's tab, navigation and palette methods. workspace_method first checks how
 * many ids a request carries, then moves the request and the engine into a closure that
 * run_blocking_and_await takes. Inside it, run_method picks the method's arm, which converts the
 * params, makes the engine call and builds the reply. Many arms reply with the whole workspace as
 * it stands after the call, so the front end can redraw from the reply alone.
 */
#include "server/dispatch/workspace_methods.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/shell/close_tabs.h"
#include "engine/shell/open_tab_by_kind.h"
#include "engine/shell/open_tabs.h"
#include "engine/shell/shell_frame.h"
#include "engine/shell/tab_edit_counts.h"
#include "engine/shell/tab_navigation.h"
#include "server/dispatch/palette_methods.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/task_await.h"
#include "server/params/open_tab_params.h"
#include "server/params/sql_text_params.h"
#include "server/params/tab_action_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/refused_close_error.h"
#include "server/wire/settings_replies.h"
#include "server/wire/shell_replies.h"
#include "server/wire/workspace_of_engine.h"

namespace vesk::server {

namespace {

using engine::EngineContext;

base::json::Value workspace_reply(const engine::WorkspaceDto& workspace) {
  return to_reply_value(workspace_of_engine(workspace));
}

base::json::Value open_tab_reply(const engine::OpenTabResult& opened) {
  return to_reply_value(OpenTabResult{opened.id, opened.created, workspace_of_engine(opened.workspace)});
}

// A close that needs an answer from the user is still a successful reply: it carries the
// workspace, what was closed and the prompt. Without a prompt from the engine, the field stays
// nullopt.
base::json::Value close_tabs_reply(const engine::CloseTabsResult& result) {
  CloseTabsResult reply{workspace_of_engine(result.workspace), result.closed, std::nullopt};
  if (result.prompt) reply.prompt = unsaved_prompt_dto(*result.prompt);
  return to_reply_value(reply);
}

engine::TableMode table_mode_of(params::TableMode mode) {
  switch (mode) {
    case params::TableMode::Data: return engine::TableMode::Data;
    case params::TableMode::Structure: return engine::TableMode::Structure;
    case params::TableMode::Design: return engine::TableMode::Design;
    case params::TableMode::Relationships: return engine::TableMode::Relationships;
    case params::TableMode::Transfer: return engine::TableMode::Transfer;
  }
  // Reached by a value that no case names, so a mode added to the params without a case here would
  // be treated as Data.
  return engine::TableMode::Data;
}

// Returns the kind of scope and writes the tab it is measured from into id: Right with id 7
// returns CloseScope::Right and sets id to 7. Saved and All have no such tab and leave id alone,
// so the caller must give it a value first.
engine::CloseScope close_scope_of(const params::CloseScopeDto& scope, std::uint64_t& id) {
  return std::visit(
      [&](const auto& body) {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, params::close_scope::Tab>) {
          id = body.id;
          return engine::CloseScope::Tab;
        } else if constexpr (std::is_same_v<Body, params::close_scope::Others>) {
          id = body.id;
          return engine::CloseScope::Others;
        } else if constexpr (std::is_same_v<Body, params::close_scope::Right>) {
          id = body.id;
          return engine::CloseScope::Right;
        } else if constexpr (std::is_same_v<Body, params::close_scope::Saved>) {
          return engine::CloseScope::Saved;
        } else {
          // Takes whatever the branches above do not name, so a new scope type closes all tabs
          // until it has a branch of its own.
          return engine::CloseScope::All;
        }
      },
      scope);
}

// The shell commands take the workspace lock and may write the settings.
template <class Call>
base::Async<MethodResult> blocking(Call call) {
  // Passes the task on without awaiting it; the caller does that. The call is moved and never
  // copied, which it has to be when it owns a UiRequest, since the record inside cannot be copied.
  return run_blocking_and_await(std::move(call), std::string(request_failed_message));
}

MethodResult close_tabs(const EngineContext& engine, params::CloseTabsParams& params) {
  // Equal flags mean both or neither. Past this check, absent ids prove that scope is set, which
  // the dereference below relies on.
  if (params.scope.has_value() == params.ids.has_value()) {
    return std::unexpected(ErrorDto::bad_request("closeTabs needs exactly one of scope and ids"));
  }
  // An absent force counts as false.
  const bool force = params.force.value_or(false);
  if (params.ids) return close_tabs_reply(engine::close_tabs_by_ids(engine, *params.ids, force));
  // The engine gets this 0 for Saved and All, which name no tab.
  std::uint64_t id = 0;
  const engine::CloseScope scope = close_scope_of(*params.scope, id);
  return close_tabs_reply(engine::close_tabs_by_scope(engine, scope, id, force));
}

MethodResult open_table(const EngineContext& engine, const params::OpenTableTabParams& params) {
  // The views point into the request's params record. They hold during the call because the
  // closure made in workspace_method owns the request while run_method runs.
  auto opened = engine::open_table_tab(engine, params.connection.view(), params.schema.view(), params.name.view(),
                                       params.preview.value_or(false));
  if (!opened) return std::unexpected(ErrorDto::from_error(opened.error()));
  return open_tab_reply(*opened);
}

MethodResult open_related(const EngineContext& engine, const params::OpenRelatedTabParams& params) {
  std::vector<engine::Filter> filters;
  filters.reserve(params.filters.size());
  for (const params::FilterDto& filter : params.filters) {
    // Column and value are copied into strings the filter owns, while the operator passes through
    // unchanged. The filters keep the request's order.
    filters.push_back(engine::Filter{std::string(filter.column.view()), filter.op, std::string(filter.value.view())});
  }
  auto opened = engine::open_related_tab(engine, params.connection.view(), params.schema.view(), params.name.view(),
                                         filters);
  if (!opened) return std::unexpected(ErrorDto::from_error(opened.error()));
  return open_tab_reply(*opened);
}

// Maps each kind of tab to the engine's type of the same name. The lambda spells out its return
// type because std::visit needs one type from all alternatives, and the branches build different
// ones.
engine::NewTabDto new_tab_of(const params::NewTabDto& tab) {
  namespace from = params::new_tab;
  namespace to = engine::new_tab;
  return std::visit(
      [](const auto& kind) -> engine::NewTabDto {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, from::Query>) {
          // An absent text stays nullopt, so a query tab opened without SQL differs from one
          // opened with an empty text.
          return to::Query{kind.sql ? std::optional<std::string>(kind.sql->view()) : std::nullopt};
        } else if constexpr (std::is_same_v<Kind, from::SavedQuery>) {
          return to::SavedQuery{std::string(kind.title.view()), std::string(kind.sql.view()),
                                kind.saved_id ? std::optional<std::string>(kind.saved_id->view()) : std::nullopt};
        } else if constexpr (std::is_same_v<Kind, from::Objects>) {
          return to::Objects{};
        } else if constexpr (std::is_same_v<Kind, from::ServerTools>) {
          return to::ServerTools{};
        } else if constexpr (std::is_same_v<Kind, from::Search>) {
          return to::Search{};
        } else {
          // The last branch reads a title, so a new kind without one does not compile here, while
          // a new kind with one would open as a Result until it gets a branch.
          return to::Result{std::string(kind.title.view())};
        }
      },
      tab);
}

MethodResult open_by_kind(const EngineContext& engine, const params::OpenTabParams& params) {
  auto opened = engine::open_tab(engine, params.connection.view(), new_tab_of(params.tab));
  if (!opened) return std::unexpected(ErrorDto::from_error(opened.error()));
  return open_tab_reply(*opened);
}

// Plain synchronous code that may wait on the workspace lock, so it should be called from inside
// blocking() and not straight from a coroutine. Each arm asks for the record that belongs to its
// method; another type makes params() throw.
MethodResult run_method(Method method, UiRequest& request, const EngineContext& engine) {
  switch (method) {
    case Method::getWorkspace: return workspace_reply(engine::get_workspace(engine));
    case Method::openTableTab: return open_table(engine, request.params<params::OpenTableTabParams>());
    case Method::openRelatedTab: return open_related(engine, request.params<params::OpenRelatedTabParams>());
    case Method::openTab: return open_by_kind(engine, request.params<params::OpenTabParams>());
    case Method::spotlight: return spotlight_reply(engine, request.params<params::SpotlightParams>());
    case Method::listCommands: return command_list_reply(engine);
    case Method::activateTab: {
      // Selecting a tab can fail, so its result is checked before use, unlike the pin and
      // keep-open calls below, whose workspace goes straight into the reply.
      auto selected = engine::select_tab(engine, request.params<params::TabIdParams>().id);
      if (!selected) return std::unexpected(ErrorDto::from_error(selected.error()));
      return workspace_reply(*selected);
    }
    case Method::closeTabs: return close_tabs(engine, request.params<params::CloseTabsParams>());
    case Method::moveTabs: {
      const auto& params = request.params<params::MoveTabsParams>();
      return workspace_reply(engine::move_tabs(engine, params.ids, params.slot));
    }
    case Method::pinTab: return workspace_reply(engine::toggle_tab_pin(engine, request.params<params::TabIdParams>().id));
    case Method::keepOpen: return workspace_reply(engine::keep_tab_open(engine, request.params<params::TabIdParams>().id));
    case Method::reopenClosed: {
      engine::ReopenResult reopened = engine::reopen_closed_tab(engine);
      return to_reply_value(ReopenClosedResult{reopened.id, workspace_of_engine(reopened.workspace)});
    }
    case Method::navBack: return workspace_reply(engine::navigate_back(engine));
    case Method::navForward: return workspace_reply(engine::navigate_forward(engine));
    case Method::setTableMode: {
      const auto& params = request.params<params::SetTableModeParams>();
      return workspace_reply(engine::set_table_mode(engine, params.id, table_mode_of(params.mode)));
    }
    case Method::updateQuery: {
      const auto& params = request.params<params::UpdateQueryParams>();
      return workspace_reply(engine::update_tab_query(engine, params.tab, params.sql.view()));
    }
    case Method::unsavedReport: {
      UnsavedReportResult report;
      // Without a prompt from the engine, the report is still sent as a success, with its prompt
      // left as it was made.
      if (auto prompt = engine::unsaved_report(*engine)) report.prompt = unsaved_prompt_dto(*prompt);
      return to_reply_value(report);
    }
    default: return std::unexpected(not_available(method));
  }
}

}  // namespace

// Keep this list in step with the switch in run_method. A method named here alone is claimed and
// then answered with not_available.
bool answers_workspace_method(Method method) {
  switch (method) {
    case Method::getWorkspace:
    case Method::openTableTab:
    case Method::openRelatedTab:
    case Method::openTab:
    case Method::spotlight:
    case Method::listCommands:
    case Method::activateTab:
    case Method::closeTabs:
    case Method::moveTabs:
    case Method::pinTab:
    case Method::keepOpen:
    case Method::reopenClosed:
    case Method::navBack:
    case Method::navForward:
    case Method::setTableMode:
    case Method::updateQuery:
    case Method::unsavedReport: return true;
    default: return false;
  }
}

base::Async<MethodResult> workspace_method(UiRequest request, engine::EngineContext engine) {
  // Read before the request is moved into the closure, which carries its own copy of the method.
  const Method method = request.method();
  if (method == Method::closeTabs) {
    const auto& ids = request.params<params::CloseTabsParams>().ids;
    // A close by scope has no ids to count and passes. Whether exactly one of the two was given is
    // checked later, in close_tabs.
    if (ids) {
      if (auto over = check_max_ids(ids->size())) co_return std::unexpected(ErrorDto::refused(std::move(*over)));
    }
  } else if (method == Method::moveTabs) {
    // moveTabs has the same limit as closeTabs, but its ids are not optional, so there is no
    // presence to test. Both checks come before the blocking work, so an overlong list never waits
    // for the workspace lock.
    if (auto over = check_max_ids(request.params<params::MoveTabsParams>().ids.size())) {
      co_return std::unexpected(ErrorDto::refused(std::move(*over)));
    }
  }
  // The closure owns the request and the engine, so both last as long as the work does. It must be
  // mutable, because run_method takes the request by non-const reference.
  auto answering = blocking([method, request = std::move(request), engine = std::move(engine)]() mutable {
    return run_method(method, request, engine);
  });
  co_return co_await std::move(answering);
}

}  // namespace vesk::server
