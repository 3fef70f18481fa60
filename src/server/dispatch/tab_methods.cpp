// The tab methods: each checks its params, calls one shell command and
// writes the workspace record the command answers. A command's refusal is
// its own error; closeTabs and moveTabs refuse an overlong id list before
// anything else.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/workspace/shell_commands_stand_in.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/workspace_methods.h"
#include "server/params/open_tab_params.h"
#include "server/params/tab_action_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/shell_replies.h"
#include "server/wire/workspace_dto_of.h"

namespace vesk::server {

namespace {

// Answered both when neither field is given and when both are.
constexpr std::string_view one_of_scope_and_ids = "closeTabs needs exactly one of scope and ids";

base::json::Value workspace_reply(const engine::WorkspaceDto& workspace) {
  return to_reply_value(workspace_dto_of(workspace));
}

// Shared by the three methods that open a tab. Beside the workspace the reply names the tab's id
// and tells whether it was created.
MethodResult open_reply(core::Result<engine::OpenTabResult> opened) {
  auto result = map_engine_error(std::move(opened));
  if (!result) return std::unexpected(std::move(result.error()));
  return to_reply_value(OpenTabResult{result->id, result->created, workspace_dto_of(result->workspace)});
}

core::TableRef table_of(const params::Text& schema, const params::Text& name) { return {schema.str(), name.str()}; }

// One engine filter for each filter sent, in the same order; an empty list stays empty and is no
// refusal.
std::vector<engine::Filter> filters_of(const std::vector<params::FilterDto>& filters) {
  std::vector<engine::Filter> out;
  out.reserve(filters.size());
  for (const params::FilterDto& filter : filters) out.push_back({filter.column.str(), filter.op, filter.value.str()});
  return out;
}

// Keeps absent apart from empty: no text gives nullopt, an empty text gives an empty string.
std::optional<std::string> text_of(const std::optional<params::Text>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

// Turns the wire's variant into the engine's, one alternative at a time. The last branch takes
// whatever is not named above it as a Result, so a new alternative needs a branch of its own
// before it.
engine::NewTabDto new_tab_of(const params::NewTabDto& tab) {
  return std::visit(
      [](const auto& wanted) -> engine::NewTabDto {
        using T = std::decay_t<decltype(wanted)>;
        if constexpr (std::is_same_v<T, params::new_tab::Query>) {
          return engine::new_tab::Query{text_of(wanted.sql)};
        } else if constexpr (std::is_same_v<T, params::new_tab::SavedQuery>) {
          return engine::new_tab::SavedQuery{wanted.title.str(), wanted.sql.str(), text_of(wanted.saved_id)};
        } else if constexpr (std::is_same_v<T, params::new_tab::Objects>) {
          return engine::new_tab::Objects{};
        } else if constexpr (std::is_same_v<T, params::new_tab::ServerTools>) {
          return engine::new_tab::ServerTools{};
        } else if constexpr (std::is_same_v<T, params::new_tab::Search>) {
          return engine::new_tab::Search{};
        } else {
          return engine::new_tab::Result{wanted.title.str()};
        }
      },
      tab);
}

// A close scope flattened into the arguments of close_tabs_by_scope; the id is set only for the
// kinds that are relative to a tab.
struct ScopeCall {
  engine::CloseScopeKind kind;
  std::optional<std::uint64_t> id;
};

// "Others" of tab 7 becomes {Others, 7}, while "Saved" becomes {Saved, none}. The last branch
// means All, so a new scope must be named above it or it would be taken for closing everything.
ScopeCall scope_call(const params::CloseScopeDto& scope) {
  return std::visit(
      [](const auto& chosen) -> ScopeCall {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, params::close_scope::Tab>) {
          return {engine::CloseScopeKind::Tab, chosen.id};
        } else if constexpr (std::is_same_v<T, params::close_scope::Others>) {
          return {engine::CloseScopeKind::Others, chosen.id};
        } else if constexpr (std::is_same_v<T, params::close_scope::Right>) {
          return {engine::CloseScopeKind::Right, chosen.id};
        } else if constexpr (std::is_same_v<T, params::close_scope::Saved>) {
          return {engine::CloseScopeKind::Saved, std::nullopt};
        } else {
          return {engine::CloseScopeKind::All, std::nullopt};
        }
      },
      scope);
}

// Takes the result by value so that its lists and texts can be moved into the reply. The prompt is
// filled only when the engine answered one; otherwise it stays unset beside the workspace and the
// closed tabs.
base::json::Value close_reply(engine::CloseTabsResult closed) {
  CloseTabsResult reply{workspace_dto_of(closed.workspace), std::move(closed.closed), std::nullopt};
  if (closed.prompt) {
    engine::ClosePromptDto& prompt = *closed.prompt;
    reply.prompt = UnsavedPromptDto{std::move(prompt.ids), prompt.tabs,       prompt.transactions,
                                    prompt.edits,          prompt.running,    std::move(prompt.summary),
                                    std::move(prompt.consequences)};
  }
  return to_reply_value(reply);
}

// The count limit comes before the badRequest for both fields, so an
// overlong list is refused whatever else the request holds.
MethodResult close_tabs(const engine::EngineContext& engine, params::CloseTabsParams& params) {
  // Closing is not forced unless the request says so.
  const bool force = params.force.value_or(false);
  // This tests whether the list was sent, not whether it holds anything: an empty list counts as
  // given and goes on to the close by ids.
  if (!params.ids) {
    if (!params.scope) return std::unexpected(ErrorDto::bad_request(std::string(one_of_scope_and_ids)));
    const ScopeCall call = scope_call(*params.scope);
    return close_reply(engine::close_tabs_by_scope(engine, call.kind, call.id, force));
  }
  if (auto over = check_max_ids(params.ids->size())) return std::unexpected(ErrorDto::refused(std::move(*over)));
  // The list is within its limit here, so a scope beside it is the only thing left that makes the
  // request a bad one.
  if (params.scope) return std::unexpected(ErrorDto::bad_request(std::string(one_of_scope_and_ids)));
  return close_reply(engine::close_tabs_by_ids(engine, *params.ids, force));
}

// The slot is passed on as it came; only the number of ids is checked here.
MethodResult move_tabs(const engine::EngineContext& engine, params::MoveTabsParams& params) {
  if (auto over = check_max_ids(params.ids.size())) return std::unexpected(ErrorDto::refused(std::move(*over)));
  return workspace_reply(engine::move_tabs(engine, params.ids, params.slot));
}

}  // namespace

// Must name the same methods as the switch in tab_method: one listed here without a branch there
// would be answered "not available".
bool answers_tab_method(Method method) {
  switch (method) {
    case Method::getWorkspace:
    case Method::openTableTab:
    case Method::openRelatedTab:
    case Method::openTab:
    case Method::activateTab:
    case Method::closeTabs:
    case Method::moveTabs:
    case Method::pinTab:
    case Method::keepOpen:
    case Method::reopenClosed:
    case Method::navBack:
    case Method::navForward:
    case Method::setTableMode:
      return true;
    default:
      return false;
  }
}

// An ordinary function, not a coroutine: the engine command has finished when it returns, so the
// views and references into the request that are passed along need to last only for the call. The
// request is taken by non-const reference because closing and moving take their params that way.
MethodResult tab_method(UiRequest& request, const ArmContext& context) {
  const engine::EngineContext& engine = context.engine;
  switch (request.method()) {
    case Method::getWorkspace:
      return workspace_reply(engine::get_workspace(engine));
    case Method::openTableTab: {
      const auto& params = request.params<params::OpenTableTabParams>();
      // Without the flag the tab is opened as a lasting one, not as a preview.
      return open_reply(engine::open_table_tab(engine, params.connection.view(), table_of(params.schema, params.name),
                                               params.preview.value_or(false)));
    }
    case Method::openRelatedTab: {
      const auto& params = request.params<params::OpenRelatedTabParams>();
      return open_reply(engine::open_related_tab(engine, params.connection.view(),
                                                 table_of(params.schema, params.name), filters_of(params.filters)));
    }
    case Method::openTab: {
      const auto& params = request.params<params::OpenTabParams>();
      return open_reply(engine::open_tab(engine, params.connection.view(), new_tab_of(params.tab)));
    }
    case Method::activateTab: {
      // Selecting can fail, so its error is mapped and returned before the workspace is read;
      // pinning, keeping open and navigating answer a workspace directly.
      auto selected = map_engine_error(engine::select_tab(engine, request.params<params::TabIdParams>().id));
      if (!selected) return std::unexpected(std::move(selected.error()));
      return workspace_reply(*selected);
    }
    case Method::closeTabs:
      return close_tabs(engine, request.params<params::CloseTabsParams>());
    case Method::moveTabs:
      return move_tabs(engine, request.params<params::MoveTabsParams>());
    case Method::pinTab:
      return workspace_reply(engine::toggle_tab_pin(engine, request.params<params::TabIdParams>().id));
    case Method::keepOpen:
      return workspace_reply(engine::keep_tab_open(engine, request.params<params::TabIdParams>().id));
    // The reply carries the reopened id beside the workspace, so it has its own shape instead of
    // going through workspace_reply.
    case Method::reopenClosed: {
      engine::ReopenResult reopened = engine::reopen_closed_tab(engine);
      return to_reply_value(ReopenClosedResult{reopened.id, workspace_dto_of(reopened.workspace)});
    }
    case Method::navBack:
      return workspace_reply(engine::navigate_back(engine));
    case Method::navForward:
      return workspace_reply(engine::navigate_forward(engine));
    case Method::setTableMode: {
      const auto& params = request.params<params::SetTableModeParams>();
      // The mode crosses over by its number, so the wire's modes and engine::TableMode must keep
      // the same numbering.
      return workspace_reply(
          engine::set_table_mode(engine, params.id, static_cast<engine::TableMode>(params.mode)));
    }
    default:
      return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
