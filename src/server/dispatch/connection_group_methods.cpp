/*
 * Answers the sidebar's requests to move connections, to name, colour and mark groups, and to list
 * the groups. connection_group_method picks a handler by method; a handler that makes a change
 * moves its params out of the request, refuses over-long text, then makes the engine calls in a
 * lambda run through blocking. Those lambdas own the params and a copy of the engine handle, so
 * the views passed to the engine stay valid while they run. Renaming, colouring and marking a
 * group first look its key up in the current groups.
 */
#include "server/dispatch/connection_group_methods.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json/value.h"
#include "engine/connections/connection_groups.h"
#include "engine/connections/connection_order.h"
#include "engine/connections/sidebar_color_css.h"
#include "server/dispatch/decoder_params.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/task_await.h"
#include "server/params/connection_group_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/sidebar_replies.h"

namespace vesk::server {

namespace {

constexpr std::string_view groups_unreadable = "The connection groups could not be read";

// Empty when the text fits, so a handler can test and return in one step.
std::optional<ErrorDto> over_limit(std::string_view label, std::string_view text, std::size_t max) {
  if (auto over = check_max_chars(label, text, max)) return ErrorDto::refused(std::move(*over));
  return std::nullopt;
}

// Builds an object of a single member, for example {"group": key} after a move to a new group or
// {"favorite": true} after a toggle.
base::json::Value one_member(std::string_view key, base::json::Value value) {
  return base::json::Value(base::json::Object{{key, std::move(value)}});
}

base::json::Value ok_reply() { return one_member("ok", base::json::Value(true)); }

// Blocking: a group change is made only to a group the sidebar has.
std::optional<ErrorDto> check_group_key(const engine::EngineState& engine, std::string_view key) {
  // The groups are read again on each call, so a key the caller kept from an earlier listing is
  // checked against what the engine shows now. A failed read returns its own error and is not
  // reported as a missing group.
  auto groups = engine::connection_groups_view(engine);
  if (!groups) return ErrorDto::from_error(groups.error());
  for (const engine::ConnectionGroup& group : *groups) {
    if (group.key == key) return std::nullopt;
  }
  return ErrorDto::make("notFound", "There is no such group");
}

// Call takes nothing and gives a MethodResult. It is moved into the blocking run, so whatever it
// uses must be captured by value.
template <class Call>
base::Async<MethodResult> blocking(Call call) {
  return run_blocking_and_await(std::move(call), std::string(groups_unreadable));
}

MethodResult ok_or_error(const core::Result<void>& done) {
  if (!done) return std::unexpected(ErrorDto::from_error(done.error()));
  return ok_reply();
}

// The target group is not looked up with check_group_key here; an error from the engine call comes
// back through ok_or_error.
base::Async<MethodResult> move_connection(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::MoveConnectionParams>());
  if (auto refused = over_limit("The group", params.group.view(), 200)) co_return std::unexpected(*refused);
  if (params.before) {
    if (auto refused = over_limit("The connection id", params.before->view(), 200)) co_return std::unexpected(*refused);
  }
  auto answering = blocking([engine = context.engine, params = std::move(params)]() -> MethodResult {
    // Stays empty when the request carried no such id. When set, it is a view into the params the
    // lambda owns, so it is good only inside this call.
    std::optional<std::string_view> before;
    if (params.before) before = params.before->view();
    return ok_or_error(engine::move_saved_connection(engine, params.id.view(), params.group.view(), before));
  });
  co_return co_await std::move(answering);
}

// The reply carries the key the engine returned for the new group, as later requests name a group
// by its key and not by the name typed here.
base::Async<MethodResult> move_to_new_group(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::MoveToNewGroupParams>());
  if (auto refused = over_limit("The group name", params.name.view(), 120)) co_return std::unexpected(*refused);
  auto answering = blocking([engine = context.engine, params = std::move(params)]() -> MethodResult {
    auto key = engine::move_connection_to_new_group(engine, params.id.view(), params.name.view());
    if (!key) return std::unexpected(ErrorDto::from_error(key.error()));
    return one_member("group", base::json::Value(std::move(*key)));
  });
  co_return co_await std::move(answering);
}

base::Async<MethodResult> rename_group(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::RenameGroupParams>());
  if (auto refused = over_limit("The group name", params.name.view(), 120)) co_return std::unexpected(*refused);
  if (auto refused = over_limit("The group key", params.key.view(), 200)) co_return std::unexpected(*refused);
  auto answering = blocking([engine = context.engine, params = std::move(params)]() -> MethodResult {
    // The lookup and the change run in the same blocking task, lookup first, so an unknown key is
    // answered with notFound before the rename is tried.
    if (auto missing = check_group_key(*engine, params.key.view())) return std::unexpected(std::move(*missing));
    return ok_or_error(engine::rename_connection_group(engine, params.key.view(), params.name.view()));
  });
  co_return co_await std::move(answering);
}

base::Async<MethodResult> set_group_color(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::SetGroupColorRaw>());
  if (auto refused = over_limit("The group key", params.key.view(), 200)) co_return std::unexpected(*refused);
  auto answering = blocking([engine = context.engine, params = std::move(params)]() -> MethodResult {
    if (auto missing = check_group_key(*engine, params.key.view())) return std::unexpected(std::move(*missing));
    return ok_or_error(engine::set_group_color(engine, params.key.view(), params.color));
  });
  co_return co_await std::move(answering);
}

base::Async<MethodResult> set_connection_color(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::SetConnectionColorRaw>());
  if (auto refused = over_limit("The connection id", params.id.view(), 200)) co_return std::unexpected(*refused);
  auto answering = blocking([engine = context.engine, params = std::move(params)]() -> MethodResult {
    return ok_or_error(engine::set_connection_color(engine, params.id.view(), params.color));
  });
  co_return co_await std::move(answering);
}

base::Async<MethodResult> toggle_group_favorite(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::ToggleGroupFavoriteParams>());
  if (auto refused = over_limit("The group key", params.key.view(), 200)) co_return std::unexpected(*refused);
  auto answering = blocking([engine = context.engine, params = std::move(params)]() -> MethodResult {
    if (auto missing = check_group_key(*engine, params.key.view())) return std::unexpected(std::move(*missing));
    // The request says only which group to toggle, not the wanted state, so sending it twice is
    // not the same as sending it once. The reply gives the state the engine returned.
    auto favorite = engine::toggle_group_favorite(engine, params.key.view());
    if (!favorite) return std::unexpected(ErrorDto::from_error(favorite.error()));
    return one_member("favorite", base::json::Value(*favorite));
  });
  co_return co_await std::move(answering);
}

base::Async<MethodResult> groups(ArmContext context) {
  auto answering = blocking([engine = context.engine]() -> MethodResult {
    auto groups = engine::connection_groups_view(*engine);
    if (!groups) return std::unexpected(ErrorDto::from_error(groups.error()));
    GroupsResult reply;
    reply.items.reserve(groups->size());
    // Not const, because the key and name are moved out of each group; groups is a local result
    // that nothing reads after the loop.
    for (engine::ConnectionGroup& group : *groups) {
      GroupEntryDto entry{std::move(group.key), std::move(group.name), group.color, std::nullopt, group.favorite, {}};
      // The CSS text starts empty and is filled only for a group with a colour, so the two are
      // present or absent together.
      if (group.color) entry.color_css = std::string(engine::sidebar_color_css(*group.color));
      for (const engine::SavedConnection& connection : group.connections) entry.connections.push_back(connection.id);
      reply.items.push_back(std::move(entry));
    }
    return to_reply_value(reply);
  });
  co_return co_await std::move(answering);
}

}  // namespace

// Must name the same methods as the switch in connection_group_method: one listed only here would
// be claimed and then answered as not available.
bool answers_connection_group_method(Method method) {
  switch (method) {
    case Method::moveConnection:
    case Method::moveToNewGroup:
    case Method::renameGroup:
    case Method::setGroupColor:
    case Method::setConnectionColor:
    case Method::toggleGroupFavorite:
    case Method::groups:
      return true;
    default:
      return false;
  }
}

// Handlers take the request by value, and the switch has read the method before the request is
// moved away.
base::Async<MethodResult> connection_group_method(UiRequest request, ArmContext context) {
  switch (request.method()) {
    case Method::moveConnection: {
      auto answering = move_connection(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::moveToNewGroup: {
      auto answering = move_to_new_group(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::renameGroup: {
      auto answering = rename_group(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::setGroupColor: {
      auto answering = set_group_color(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::setConnectionColor: {
      auto answering = set_connection_color(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::toggleGroupFavorite: {
      auto answering = toggle_group_favorite(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::groups: {
      auto answering = groups(std::move(context));
      co_return co_await std::move(answering);
    }
    default:
      co_return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
