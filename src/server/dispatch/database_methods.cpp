/*
 * Answers requests that open, choose and configure a connection's databases and that edit labels.
 * database_method picks the handler, and the work then takes one of two routes. Calls that simply
 * return a result run through `blocking`; changes that the engine performs as coroutines, such as
 * useDatabase and setDatabaseReadOnly, run as a spawned task whose outcome database_switch_reply
 * words. Names are checked for length before either route is taken.
 */
#include "server/dispatch/database_methods.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json/value.h"
#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_settings_change.h"
#include "engine/connections/database_switch.h"
#include "engine/connections/label_assignment.h"
#include "engine/connections/label_editing.h"
#include "engine/connections/open_database.h"
#include "engine/connections/query_tab_database.h"
#include "server/dispatch/database_switch_reply.h"
#include "server/dispatch/decoder_params.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/task_await.h"
#include "server/params/database_params.h"
#include "server/params/label_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/label_dto.h"
#include "server/wire/label_palette.h"

namespace vesk::server {

namespace {

namespace json = base::json;

// Goes along with each call made through `blocking`, whichever method it serves, the label methods
// included.
constexpr std::string_view unreadable = "The saved connections could not be read";

// Puts the same limit of 200 on database names and label names; `label` says in the message which
// of them was too long. None means the text may go on.
std::optional<ErrorDto> over_limit(std::string_view label, std::string_view text) {
  if (auto over = check_max_chars(label, text, 200)) return ErrorDto::refused(std::move(*over));
  return std::nullopt;
}

json::Value ok_reply() { return json::Value(json::Object{{"ok", json::Value(true)}}); }

// Not-found errors keep their form; any other is refused with its message.
ErrorDto label_error(const core::VeskError& error) {
  if (error.kind == core::ErrorKind::NotFound) return ErrorDto::from_error(error);
  return ErrorDto::refused(error.message);
}

// Not a coroutine: it passes the call on and returns the awaitable. The call has to own what it
// uses, which is why the handlers move their parameters into the closure, and it must produce a
// MethodResult.
template <class Call>
base::Async<MethodResult> blocking(Call call) {
  return run_blocking_and_await(std::move(call), std::string(unreadable));
}

// Runs a database setting change as a task of its own and words its
// outcome with the database the connection used before.
template <class Change>
base::Async<MethodResult> setting_change(engine::EngineContext engine, std::string key, std::string database,
                                         Change change) {
  auto task = [](engine::EngineContext engine, std::string key, std::string database,
                 Change change) -> base::Async<MethodResult> {
    // Has to be read before the change runs, since afterwards the current database may already be
    // the new one. For a connection on "app" that is changed to "logs", previous is "app" and
    // database is "logs".
    auto before = [engine, key] { return engine::connection_current_database(*engine, key); };
    std::optional<std::string> previous = co_await base::run_blocking(std::move(before));
    // Key and database are passed as copies because the reply below needs them again. `change` is
    // a parameter of this coroutine, so it lives in the frame until the task ends.
    engine::DatabaseSwitchOutcome outcome = co_await change(engine, key, database);
    auto reply = [engine, key, database, previous, outcome = std::move(outcome)] {
      return database_switch_reply(*engine, key, database, previous, outcome);
    };
    co_return co_await base::run_blocking(std::move(reply));
  };
  // The state goes in as arguments, not captures, so it belongs to the task's own frame and lasts
  // across its three suspensions.
  auto work = task(std::move(engine), std::move(key), std::move(database), std::move(change));
  co_return co_await spawn_and_await(std::move(work));
}

// Gives back the key under which the engine opened the database, as {"key": ...}.
base::Async<MethodResult> open_database(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::OpenDatabaseParams>());
  if (auto refused = over_limit("The database name", params.database.view())) co_return std::unexpected(*refused);
  // The closure owns the parameters, so the views taken from them inside stay valid while the call
  // runs.
  auto call = [engine = context.engine, params = std::move(params)]() -> MethodResult {
    auto key = engine::open_database(*engine, params.id.view(), params.database.view());
    // Each error is passed on with from_error, as in set_default_database, while the hidden and
    // label methods go through label_error and refuse whatever is not a not-found.
    if (!key) return std::unexpected(ErrorDto::from_error(key.error()));
    return json::Value(json::Object{{"key", json::Value(std::move(*key))}});
  };
  co_return co_await blocking(std::move(call));
}

// Sets the default through a single engine call and answers a bare ok. No previous database is
// read and no switch outcome is worded.
base::Async<MethodResult> set_default_database(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::SetDefaultDatabaseParams>());
  if (auto refused = over_limit("The database name", params.database.view())) co_return std::unexpected(*refused);
  auto call = [engine = context.engine, params = std::move(params)]() -> MethodResult {
    auto done = engine::set_default_database(*engine, params.id.view(), params.database.view());
    if (!done) return std::unexpected(ErrorDto::from_error(done.error()));
    return ok_reply();
  };
  co_return co_await blocking(std::move(call));
}

// Switches the connection's database through setting_change, which looks up the previous database
// itself because this engine call returns only an outcome.
base::Async<MethodResult> use_database(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::UseDatabaseParams>());
  if (auto refused = over_limit("The database name", params.database.view())) co_return std::unexpected(*refused);
  const bool force = params.force.value_or(false);
  // A plain lambda, not a coroutine: `force` is read when it is called and handed on as an
  // argument, so the engine's coroutine does not depend on the closure. The two handlers below
  // build their `change` the same way.
  auto change = [force](engine::EngineContext engine, std::string key, std::string database) {
    return engine::switch_connection_database(std::move(engine), std::move(key), std::move(database), force);
  };
  auto work = setting_change(context.engine, params.id.str(), params.database.str(), std::move(change));
  co_return co_await std::move(work);
}

// Changes the database's env, not its label id, which set_database_label_id handles. The new env
// travels in the closure, because setting_change passes only the engine, key and database.
base::Async<MethodResult> set_database_label(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::SetDatabaseLabelRaw>());
  if (auto refused = over_limit("The database name", params.database.view())) co_return std::unexpected(*refused);
  auto change = [env = params.env, force = params.force.value_or(false)](engine::EngineContext engine,
                                                                          std::string key, std::string database) {
    return engine::set_database_env_live(std::move(engine), std::move(key), std::move(database), env, force);
  };
  auto work = setting_change(context.engine, params.id.str(), params.database.str(), std::move(change));
  co_return co_await std::move(work);
}

// Same path as set_database_label, with the read-only flag in the closure. A missing force counts
// as false.
base::Async<MethodResult> set_database_read_only(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::SetDatabaseReadOnlyRaw>());
  if (auto refused = over_limit("The database name", params.database.view())) co_return std::unexpected(*refused);
  auto change = [read_only = params.read_only, force = params.force.value_or(false)](
                    engine::EngineContext engine, std::string key, std::string database) {
    return engine::set_database_read_only_live(std::move(engine), std::move(key), std::move(database), read_only,
                                               force);
  };
  auto work = setting_change(context.engine, params.id.str(), params.database.str(), std::move(change));
  co_return co_await std::move(work);
}

// Runs its own task instead of using setting_change: this engine call returns the previous
// database together with the outcome, so there is nothing to read beforehand.
base::Async<MethodResult> set_database_label_id(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::SetDatabaseLabelIdParams>());
  if (auto refused = over_limit("The database name", params.database.view())) co_return std::unexpected(*refused);
  auto task = [](engine::EngineContext engine, std::string key, std::string database,
                 std::optional<std::string> label, bool force) -> base::Async<MethodResult> {
    engine::DatabaseSettingChange change =
        co_await engine::set_database_label_id(engine, key, database, std::move(label), force);
    auto reply = [engine, key, database, change = std::move(change)] {
      return database_switch_reply(*engine, key, database, change.previous_database, change.outcome);
    };
    co_return co_await base::run_blocking(std::move(reply));
  };
  // A request without a label reaches the engine as nullopt, not as an empty string.
  std::optional<std::string> label;
  if (params.label) label = params.label->str();
  auto work =
      task(context.engine, params.id.str(), params.database.str(), std::move(label), params.force.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

// Unlike the read-only and label changes, this takes no force flag and runs as one blocking call,
// answering ok and not a switch outcome.
base::Async<MethodResult> set_database_hidden(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::SetDatabaseHiddenParams>());
  if (auto refused = over_limit("The database name", params.database.view())) co_return std::unexpected(*refused);
  auto call = [engine = context.engine, params = std::move(params)]() -> MethodResult {
    auto done = engine::set_database_hidden(*engine, params.id.view(), params.database.view(), params.hidden);
    if (!done) return std::unexpected(label_error(done.error()));
    return ok_reply();
  };
  co_return co_await blocking(std::move(call));
}

// Saves a label and answers with it as the engine stored it, so the caller sees the resulting id,
// name and rules instead of an echo of its request.
base::Async<MethodResult> save_label(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::SaveLabelParams>());
  if (auto refused = over_limit("The label name", params.name.view())) co_return std::unexpected(*refused);
  std::optional<engine::LabelColor> color;
  if (params.color) {
    // An unknown color word is refused here, before anything is saved. A request without a color
    // skips the check and leaves `color` empty, so the two cases stay apart.
    color = label_color_from_word(params.color->view());
    if (!color) co_return std::unexpected(ErrorDto::refused("There is no label color named " + params.color->str()));
  }
  // The values are positional: id, name, rules, color. A request without an id sends an empty
  // string in its place.
  engine::SaveLabelParams saving{params.id ? params.id->str() : std::string(), params.name.str(), params.rules,
                                 color};
  // Mutable because `saving` is moved out of the closure, so the call can run only once.
  auto call = [engine = context.engine, saving = std::move(saving)]() mutable -> MethodResult {
    auto saved = engine::save_label(engine, std::move(saving));
    if (!saved) return std::unexpected(label_error(saved.error()));
    LabelDto dto{saved->id, saved->name, std::nullopt, std::nullopt, saved->builtin, saved->rules};
    // The word and the CSS value are set together or not at all, so a label without a color has
    // neither in its reply.
    if (saved->color) {
      dto.color = std::string(label_color_word(*saved->color));
      dto.color_css = std::string(label_color_css(*saved->color));
    }
    return to_reply_value(dto);
  };
  co_return co_await blocking(std::move(call));
}

// Takes only an id, so there is no name to check for length. As in save_label, the engine function
// gets the context itself and not the state behind it.
base::Async<MethodResult> delete_label(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::LabelIdParams>());
  auto call = [engine = context.engine, id = params.id.str()]() -> MethodResult {
    auto done = engine::delete_label(engine, id);
    if (!done) return std::unexpected(label_error(done.error()));
    return ok_reply();
  };
  co_return co_await blocking(std::move(call));
}

}  // namespace

// Must name the same methods as the switch in database_method. A method added only here would end
// in not_available, and one added only there would be disowned by this check.
bool answers_database_method(Method method) {
  switch (method) {
    case Method::openDatabase:
    case Method::setDefaultDatabase:
    case Method::useDatabase:
    case Method::setDatabaseLabel:
    case Method::setDatabaseReadOnly:
    case Method::setDatabaseLabelId:
    case Method::setDatabaseHidden:
    case Method::saveLabel:
    case Method::deleteLabel:
      return true;
    default:
      return false;
  }
}

// Each branch moves the request and context into exactly one handler, after the method has been
// read. The default branch moves nothing, so the method can still be named in the refusal.
base::Async<MethodResult> database_method(UiRequest request, ArmContext context) {
  switch (request.method()) {
    case Method::openDatabase: {
      auto answering = open_database(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::setDefaultDatabase: {
      auto answering = set_default_database(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::useDatabase: {
      auto answering = use_database(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::setDatabaseLabel: {
      auto answering = set_database_label(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::setDatabaseReadOnly: {
      auto answering = set_database_read_only(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::setDatabaseLabelId: {
      auto answering = set_database_label_id(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::setDatabaseHidden: {
      auto answering = set_database_hidden(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::saveLabel: {
      auto answering = save_label(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case Method::deleteLabel: {
      auto answering = delete_label(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    default:
      co_return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
