/*
 * Checks the connection, then the name and any definition, and only then asks the core for a plan.
 * The answer is split in two: a reply for the reader and an entry kept in the plan registry,
 * joined by the plan id and carrying the same catalog version. A failed check or a core error
 * returns before registration, so an error leaves no plan behind.
 */
#include "engine/designer/object_review.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/catalog_views/object_list.h"
#include "engine/designer/object_drafts.h"
#include "engine/designer/object_plan_registry.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"

namespace vesk::engine {

namespace {

// The separator goes only between statements: "A" and "B" give "A;" and "B" on two lines with no
// closing semicolon, and an empty list gives an empty string.
std::string joined_statements(const std::vector<std::string>& statements) {
  std::string out;
  for (const std::string& statement : statements) {
    if (!out.empty()) out += ";\n";
    out += statement;
  }
  return out;
}

// Whether the object list holds an object of the same kind, schema and
// name; false when the list cannot be read.
base::Async<bool> listed_in_catalog(EngineContext engine, std::uint64_t handle, core::ObjectRef object) {
  auto list = co_await refresh_object_list(std::move(engine), handle);
  if (!list) co_return false;
  const auto& kept = (*list)->kept;
  co_return std::any_of(kept.begin(), kept.end(), [&object](const KeptObject& k) {
    return k.entry.object.kind == object.kind && k.entry.object.schema == object.schema &&
           k.entry.object.name == object.name;
  });
}

}  // namespace

base::Async<core::Result<ObjectPlanDto>> review_object_change(EngineContext engine, std::uint64_t conn,
                                                              core::ObjectChange change) {
  auto resolve = [engine, conn] { return resolve_draft_connection(*engine, conn, "Connect before reviewing this draft."); };
  auto resolved = co_await base::run_blocking(std::move(resolve));
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  if (base::trim_white_space(change.object.name).empty()) {
    co_return std::unexpected(core::VeskError::other("Enter an object name"));
  }
  if (change.definition) {
    if (base::trim_white_space(*change.definition).empty()) {
      co_return std::unexpected(core::VeskError::other("Enter a definition"));
    }
    // The size is counted in bytes and the limit itself passes: 1048576 is accepted, 1048577 is
    // refused.
    if (change.definition->size() > object_definition_limit) {
      co_return std::unexpected(core::VeskError::other("The definition is too large to review here")
                                    .with_hint("Keep an object definition under 1 MiB."));
    }
  }
  // Read before the core is asked: should the catalog move while the plan is being made, the entry
  // carries the older version and can be told apart as stale.
  const std::uint64_t version = catalog_version(*engine, conn);
  core::requests::ReviewObjectDefinition request{conn, change.object, std::move(change.definition)};
  auto plan = co_await ask_core_for(*engine, std::move(request));
  if (!plan) co_return std::unexpected(std::move(plan.error()));

  bool existed = plan->current.has_value();
  // The object list is refreshed only when the plan carries no current definition. An unreadable
  // list counts as "did not exist" and does not fail the review.
  if (!existed) existed = co_await listed_in_catalog(engine, conn, plan->object);

  ObjectPlanDto reply;
  reply.conn = conn;
  reply.object = plan->object;
  reply.sql = joined_statements(plan->statements);
  reply.statements = plan->statements;
  reply.destructive = plan->destructive;
  reply.warnings = plan->warnings;
  reply.atomic = plan->atomic;
  reply.asks_for_name = plan->destructive;
  reply.catalog_version = version;

  ObjectPlanEntry entry;
  entry.entry_version = resolved->entry_version;
  entry.connection_id = resolved->connection.id;
  entry.reviewed_at = std::chrono::steady_clock::now();
  entry.handle = conn;
  entry.catalog_version = version;
  // The steps must be counted, and the reply filled, before the plan is moved into the entry
  // below.
  entry.steps = plan->statements.size();
  entry.existed = existed;
  entry.plan = std::move(*plan);
  reply.plan_id = register_object_plan(*engine, std::move(entry), std::chrono::steady_clock::now());
  // A locked connection does not stop the review: the plan is registered all the same and the
  // reply only reports the lock.
  reply.locked = !editing_allowed(*engine, conn).has_value();
  co_return reply;
}

}  // namespace vesk::engine
