/*
 * Answers the six methods that list, show, draft, plan, apply and discard changes to database
 * objects. `object_method` picks the arm by method and hands it the request's params by reference;
 * the arm refuses unfit text or a plan of another connection before it calls the engine. Engine
 * failures become an `ErrorDto` through `error_with_refused_kind`, and results go through
 * `to_reply_value`. Planning and applying are two requests joined by a plan id, which the engine's
 * plan registry looks up.
 */
#include "server/dispatch/object_methods.h"

#include <utility>

#include "engine/catalog_views/object_list.h"
#include "engine/designer/object_apply.h"
#include "engine/designer/object_drafts.h"
#include "engine/designer/object_plan_registry.h"
#include "engine/designer/object_review.h"
#include "engine/state/catalog_view_cache.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/task_await.h"
#include "server/params/server_tool_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/object_method_replies.h"
#include "server/wire/search_replies.h"

namespace vesk::server {

namespace {

using base::Async;

// Checks nothing itself, so callers run `check_object_ref` first. `owner` stays empty unless the
// request names one.
core::ObjectRef object_ref(const params::ObjectRefDto& dto) {
  core::ObjectRef object{dto.kind, dto.schema.str(), dto.name.str(), dto.identity.str(), std::nullopt};
  if (dto.owner) object.owner = core::TableRef{dto.owner->schema.str(), dto.owner->name.str()};
  return object;
}

Async<MethodResult> list_objects(params::ToolConnParams& params, engine::EngineContext engine) {
  auto loading = engine::refresh_object_list(std::move(engine), params.conn);
  auto list = co_await std::move(loading);
  if (!list) co_return std::unexpected(error_with_refused_kind(list.error()));
  // The first star opens the result, the second follows the pointer it holds.
  co_return to_reply_value(object_list_result(**list));
}

Async<MethodResult> object_definition(params::ObjectDefinitionParams& params, engine::EngineContext engine) {
  if (auto refusal = check_object_ref(params.object)) co_return std::unexpected(ErrorDto::refused(*refusal));
  auto looking = engine::lookup_object_definition(std::move(engine), params.conn, object_ref(params.object));
  auto found = co_await std::move(looking);
  if (!found) co_return std::unexpected(error_with_refused_kind(found.error()));
  co_return to_reply_value(*found);
}

Async<MethodResult> new_object_draft(params::NewObjectDraftParams& params, engine::EngineContext engine) {
  if (auto refusal = check_text(family_limits::object_name, params.name)) co_return std::unexpected(ErrorDto::refused(*refusal));
  // Both are optional: a missing one is skipped, while one that is present but empty is still
  // checked.
  for (const auto* text : {&params.schema, &params.owner}) {
    if (!*text) continue;
    if (auto refusal = check_text(family_limits::name, **text)) co_return std::unexpected(ErrorDto::refused(*refusal));
  }
  engine::NewObjectDraft draft{params.conn, params.kind, std::nullopt, params.name.str(), std::nullopt};
  if (params.schema) draft.schema = params.schema->str();
  if (params.owner) draft.owner = params.owner->str();
  // Owns its engine handle and draft, so it keeps no reference to `params` while it runs
  // elsewhere.
  auto work = [engine = std::move(engine), draft = std::move(draft)]() -> MethodResult {
    auto drafted = engine::draft_new_object(*engine, draft);
    if (!drafted) return std::unexpected(error_with_refused_kind(drafted.error()));
    return to_reply_value(*drafted);
  };
  co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
}

// Takes its arguments by value because it is spawned as a task of its own: a coroutine keeps
// reference parameters as references, which could outlive the request.
Async<MethodResult> review_work(engine::EngineContext engine, std::uint64_t conn, core::ObjectChange change) {
  auto reviewed = co_await engine::review_object_change(std::move(engine), conn, std::move(change));
  if (!reviewed) co_return std::unexpected(error_with_refused_kind(reviewed.error()));
  co_return to_reply_value(*reviewed);
}

// Turns both kinds of change into one `ObjectChange`, told apart by its second field: SQL text
// means a new definition, `nullopt` means a drop. Empty SQL text is therefore still a definition.
// A third alternative added to the variant would reach `std::get` and throw, so it needs its own
// branch.
Async<MethodResult> plan_object(params::PlanObjectParams& params, engine::EngineContext engine) {
  core::ObjectChange change;
  if (auto* definition = std::get_if<params::object_change::Definition>(&params.change)) {
    if (auto refusal = check_object_ref(definition->object)) co_return std::unexpected(ErrorDto::refused(*refusal));
    change = core::ObjectChange{object_ref(definition->object), definition->sql.str()};
  } else {
    const auto& drop = std::get<params::object_change::Drop>(params.change);
    if (auto refusal = check_object_ref(drop.object)) co_return std::unexpected(ErrorDto::refused(*refusal));
    change = core::ObjectChange{object_ref(drop.object), std::nullopt};
  }
  auto work = review_work(std::move(engine), params.conn, std::move(change));
  co_return co_await spawn_and_await(std::move(work));
}

Async<MethodResult> apply_work(engine::EngineContext engine, engine::ApplyObjectRequest request) {
  auto applied = co_await engine::apply_object_plan(std::move(engine), std::move(request));
  if (!applied) co_return std::unexpected(error_with_refused_kind(applied.error()));
  co_return to_reply_value(*applied);
}

Async<MethodResult> apply_object(params::ApplyObjectParams& params, engine::EngineContext engine) {
  // Must come before `engine` is moved into the work below, as it reads through that handle.
  if (auto refusal = check_plan_connection(*engine, params.plan_id, params.conn)) {
    co_return std::unexpected(ErrorDto::refused(*refusal));
  }
  engine::ApplyObjectRequest request{params.conn, params.plan_id, params.understood, std::nullopt};
  if (params.typed_name) request.typed_name = params.typed_name->str();
  auto work = apply_work(std::move(engine), std::move(request));
  co_return co_await spawn_and_await(std::move(work));
}

// An unknown plan id is not refused here; the reply then carries whatever `discard_change_plan`
// returns for it.
MethodResult discard_object_plan(const params::DiscardObjectPlanParams& params, const engine::EngineState& engine) {
  if (auto refusal = check_plan_connection(engine, params.plan_id, params.conn)) {
    return std::unexpected(ErrorDto::refused(*refusal));
  }
  return to_reply_value(DiscardedResult{engine::discard_change_plan(engine, params.plan_id)});
}

}  // namespace

// Gives the first refusal found, or `nullopt` when the checks pass.
std::optional<std::string> check_object_ref(const params::ObjectRefDto& object) {
  if (auto refusal = check_text(family_limits::schema, object.schema)) return refusal;
  if (auto refusal = check_text(family_limits::object_name, object.name)) return refusal;
  if (auto refusal = check_text(family_limits::object_identity, object.identity)) return refusal;
  if (object.owner) return check_text(family_limits::table_name, object.owner->name);
  return std::nullopt;
}

// Refuses only a plan that exists and belongs elsewhere. With plan 7 made on connection 3, asking
// with connection 5 is refused and with 3 passes; if there is no plan 7, it passes too, and the
// engine call that follows has to deal with the unknown id.
std::optional<std::string> check_plan_connection(const engine::EngineState& engine, std::uint64_t plan_id,
                                                 std::uint64_t conn) {
  auto plan = engine.catalog->object_plans->find(plan_id);
  if (plan && plan->handle != conn) return std::string("That change was planned on another connection");
  return std::nullopt;
}

// Keep this list equal to the cases of `object_method`; a method named here alone would be
// answered as not available.
bool answers_object_method(Method method) {
  switch (method) {
    case Method::listObjects:
    case Method::objectDefinition:
    case Method::newObjectDraft:
    case Method::planObject:
    case Method::applyObject:
    case Method::discardObjectPlan: return true;
    default: return false;
  }
}

// `request` is held by value in this coroutine's frame, so the params reference given to an arm
// stays good while the arm is awaited here. Returning an arm's `Async` without awaiting it would
// break that.
Async<MethodResult> object_method(UiRequest request, engine::EngineContext engine) {
  switch (request.method()) {
    case Method::listObjects: {
      auto answering = list_objects(request.params<params::ToolConnParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::objectDefinition: {
      auto answering = object_definition(request.params<params::ObjectDefinitionParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::newObjectDraft: {
      auto answering = new_object_draft(request.params<params::NewObjectDraftParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::planObject: {
      auto answering = plan_object(request.params<params::PlanObjectParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::applyObject: {
      auto answering = apply_object(request.params<params::ApplyObjectParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    // Not a coroutine, so the state is lent by reference and nothing is awaited.
    case Method::discardObjectPlan:
      co_return discard_object_plan(request.params<params::DiscardObjectPlanParams>(), *engine);
    default: break;
  }
  co_return std::unexpected(not_available(request.method()));
}

}  // namespace vesk::server
