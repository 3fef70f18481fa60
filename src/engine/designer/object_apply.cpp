/*
 * Applies one reviewed object plan in two stages. The first takes a copy of the plan from the
 * registry, which marks it as applying, and compares the connection, entry version and catalog
 * version noted at review with the present ones. Only then does it spawn the second stage, a task
 * that sends the plan to the core and turns the answer into an outcome. Once a plan is marked,
 * each way out must settle it through finish_object_plan unless it is already gone, because a plan
 * left applying is passed over by sweeping and eviction.
 */
#include "engine/designer/object_apply.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/text/white_space.h"
#include "engine/designer/apply_activity.h"
#include "engine/designer/catalog_entry_version.h"
#include "engine/designer/object_outcome.h"
#include "engine/designer/object_plan_registry.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"

namespace vesk::engine {

namespace {

core::VeskError error_of(core::ErrorKind kind, std::string message, std::optional<std::string> hint = std::nullopt) {
  core::VeskError error(kind, std::move(message));
  if (hint) return std::move(error).with_hint(std::move(*hint));
  return error;
}

}  // namespace

bool object_name_matches(std::string_view name, std::string_view typed) {
  // A name with blanks around it is typed as it stands.
  return typed == name || base::trim_white_space(typed) == name;
}

base::Async<core::Result<ObjectApplyOutcome>> apply_object_plan(EngineContext engine, ApplyObjectRequest request) {
  const std::uint64_t id = request.plan_id;
  // Sweeping comes first so that a plan past its lifetime is already gone when the next call looks
  // for it, and fails there instead of being applied.
  sweep_object_plans(*engine, std::chrono::steady_clock::now());
  auto begun = begin_object_apply(*engine, id);
  if (!begun) co_return std::unexpected(std::move(begun.error()));
  ObjectPlanEntry entry = std::move(*begun);
  // Each refusal settles the plan as it says: gone for good, or back to
  // reviewed for another try.
  const auto refuse = [&engine, id](bool remove, core::VeskError error) {
    finish_object_plan(*engine, id, remove);
    return std::unexpected(std::move(error));
  };

  // With no plan left under this id there is nothing to settle, so this exit does not go through
  // refuse.
  if (!object_plan_exists(*engine, id)) co_return std::unexpected(draft_unavailable_error());
  // A plan belongs to the connection as it was reviewed. If that is no longer current, trying
  // again cannot help, so the plan is removed.
  if (!reviewed_connection_current(*engine, entry.handle, entry.connection_id, entry.entry_version)) {
    co_return refuse(true, reviewed_connection_closed_error());
  }
  // A lost session does not by itself make the review stale, so the plan goes back to reviewed.
  // The session's own detail is preferred to the general sentence.
  if (editing_lock_state(*engine, entry.handle) == EditingAccess::Unavailable) {
    const SessionInfo info = open_session_info(*engine, entry.handle);
    co_return refuse(false, error_of(core::ErrorKind::Lost,
                                     info.detail.value_or("The connection to the database was lost")));
  }
  // The version belongs to the handle, not to one object: if the review noted 7 and applying
  // another plan moved it to 8, this plan is refused and removed too.
  if (catalog_version(*engine, entry.handle) != entry.catalog_version) {
    co_return refuse(true, error_of(core::ErrorKind::Conflict, "The object changed after review",
                                    "Refresh and review the new definition. Your draft is kept."));
  }
  // The value is the handle the statements will run on, which need not equal entry.handle.
  const std::optional<std::uint64_t> editing = editing_allowed(*engine, entry.handle);
  if (!editing) {
    co_return refuse(false, error_of(core::ErrorKind::ReadOnly, "Unlock editing before applying this draft."));
  }
  if (entry.plan.destructive && !request.understood) {
    co_return refuse(false, error_of(core::ErrorKind::Other, "Confirm that you understand this drop first",
                                     "Dropping an object removes its definition from the database."));
  }
  // A drop needs both the confirmation and the name. A missing typed name counts as empty text, so
  // it cannot confirm an object that has a name.
  if (entry.plan.destructive &&
      !object_name_matches(entry.plan.object.name, request.typed_name.value_or(std::string()))) {
    co_return refuse(false, error_of(core::ErrorKind::Other, "Type the object name to confirm",
                                     fmt::format("Type {} to confirm this drop", entry.plan.object.name)));
  }

  rearm_relock_timer(engine, entry.handle);
  // The task takes its parameters by value, so it does not depend on anything in this coroutine's
  // frame.
  auto task = base::spawn(engine->executor,
                          run_object_plan(engine, id, entry.handle, *editing, entry.steps, entry.existed,
                                          entry.connection_id, std::move(entry.plan)));
  auto joined = co_await std::move(task).join();
  // Without a joined result nobody can say how far the statements got, so the plan is removed
  // rather than offered for another try.
  if (!joined) {
    finish_object_plan(*engine, id, true);
    co_return std::unexpected(core::VeskError::other("The database worker stopped"));
  }
  co_return std::move(*joined);
}

base::Async<ObjectApplyOutcome> run_object_plan(EngineContext engine, std::uint64_t plan_id, std::uint64_t handle,
                                                std::uint64_t editing_handle, std::uint64_t steps, bool existed,
                                                std::string connection_id, core::ObjectChangePlan plan) {
  ApplyActivity activity(*engine, handle);
  ObjectApplyOutcome outcome;
  outcome.plan_id = plan_id;
  outcome.object = plan.object;
  outcome.atomic = plan.atomic;

  // The plan is not moved here because its definition and atomic flag are still read after the
  // run.
  core::requests::ApplyObjectDefinition request{editing_handle, plan};
  auto applied = co_await ask_core_for(*engine, std::move(request));
  if (applied && !applied->failure) {
    outcome.completed_steps = steps;
    // The new version makes other plans reviewed on this handle under the old one fail their
    // version check.
    outcome.catalog_version = bump_catalog_version(*engine, handle);
    finish_object_plan(*engine, plan_id, true);
    rearm_relock_timer(engine, handle);
    outcome.message = fmt::format("Applied {} reviewed steps", steps);
    // A plan without a definition is a drop. With a definition, the object counts as created only
    // if it was not there at review.
    outcome.dropped = !plan.definition.has_value();
    outcome.created = !outcome.dropped && !existed;
    // The activity ends before the refresh, whose result is ignored: a slow or failed refresh
    // delays the answer by at most the limit and does not turn a finished change into a failure.
    activity.end();
    (void)co_await base::with_timeout(catalog_refresh_limit, refresh_catalog(engine, connection_id));
    co_return outcome;
  }

  // A failure arrives in one of two ways, inside the core's answer or as the error of the request
  // itself, and both are classified alike.
  core::VeskError failure = applied ? std::move(*applied->failure) : std::move(applied.error());
  const ObjectFailureClass cls = classify_object_failure(failure, plan.atomic);
  outcome.message = object_failure_message(failure, cls, plan.atomic);
  outcome.unknown = cls == ObjectFailureClass::Unknown || cls == ObjectFailureClass::UnknownConnection;
  outcome.rolled_back = cls == ObjectFailureClass::RolledBack;
  outcome.partial = cls == ObjectFailureClass::Partial;
  outcome.retained = cls == ObjectFailureClass::RolledBack || cls == ObjectFailureClass::Kept;
  outcome.error = std::move(failure);

  const bool catalog_may_have_changed = outcome.unknown || outcome.partial;
  // After a rollback or a refusal the version stays as it was. Raising it would make the retained
  // plan fail its own version check on the next try.
  if (catalog_may_have_changed) {
    outcome.catalog_version = bump_catalog_version(*engine, handle);
    rearm_relock_timer(engine, handle);
  }
  finish_object_plan(*engine, plan_id, !outcome.retained);

  if (cls == ObjectFailureClass::UnknownConnection) {
    // The change may have reached the database through a connection that is
    // now in doubt: editing is locked again before anything else is tried.
    if (editing_handle == handle || editing_allowed(*engine, handle) == editing_handle) relock_handle(*engine, handle);
    activity.end();
  } else if (catalog_may_have_changed) {
    activity.end();
    (void)co_await base::with_timeout(catalog_refresh_limit, refresh_catalog(engine, connection_id));
  }
  co_return outcome;
}

}  // namespace vesk::engine
