/*
 * Stores reviewed plans and hands them to the apply, which takes one by marking it and later
 * finishes it by removing it or clearing the mark. Registering is also when the whole map is
 * swept: entries whose connection, saved entry or catalog version has moved are dropped, unless
 * they are being applied. A second set of locks, kept apart from the plan map's mutex, gives each
 * table on a handle its turn to apply. The free functions reach the one registry held in the
 * engine's catalog state.
 */
#include "engine/designer/schema_plan_registry.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/schema/schema_change.h"
#include "engine/connections/database_labels.h"
#include "engine/designer/catalog_entry_version.h"
#include "engine/designer/review_script.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/open_handles.h"
#include "engine/settings/settings_cache.h"
#include "engine/state/catalog_view_cache.h"

namespace vesk::engine {

namespace {

// Under the registry's lock: whether an entry that is not applying has gone
// stale. Each read takes its own registry's lock alone.
bool stale(const EngineState& engine, const std::set<std::pair<std::uint64_t, std::string>>& open,
           const SchemaPlanEntry& entry) {
  // The pair is looked up, not the handle alone, so a handle that is open for a different
  // connection still makes the entry stale.
  if (!open.contains({entry.handle, entry.connection_id})) return true;
  if (catalog_entry_version(engine, entry.connection_id) != entry.entry_version) return true;
  return catalog_version(engine, entry.handle) != entry.catalog_version;
}

bool asks_for_typed_name(const EngineState& engine, PlanKind kind, std::string_view connection_id) {
  if (kind != PlanKind::DropTable) return false;
  // The setting covers every connection; the connection's label is looked up only when the setting
  // does not already ask.
  if (current_settings(engine).safety.confirm_drop_truncate) return true;
  return label_rules_for_connection(engine, connection_id).drop == LabelDropRule::Always;
}

}  // namespace

base::Async<ApplyTurn> SchemaPlanRegistry::lock_applies(std::uint64_t handle, const core::TableRef& table) {
  std::shared_ptr<base::AsyncMutex> lock;
  {
    std::lock_guard guard(apply_locks_mutex_);
    // A use count of 1 means that only the map holds the lock. Whoever holds or awaits a turn has
    // a copy of the pointer, taken under this same mutex, so a lock in use is not erased and a
    // second one cannot be made for the same table.
    std::erase_if(apply_locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
    auto& slot = apply_locks_[TableKey{handle, table.schema, table.name}];
    if (!slot) slot = std::make_shared<base::AsyncMutex>();
    lock = slot;
  }
  // The wait happens after the map's mutex is released, so an apply queued on one table does not
  // block turns for other tables.
  base::AsyncMutex::Guard guard = co_await lock->lock();
  // Members are destroyed in reverse order, so the guard unlocks before the pointer that keeps the
  // mutex alive is let go.
  co_return ApplyTurn{std::move(lock), std::move(guard)};
}

core::VeskError draft_unavailable_error() {
  return core::VeskError(core::ErrorKind::NotFound, "This draft is no longer available")
      .with_hint("It was applied, discarded, or the connection or the catalog changed. Review the SQL again. Your "
                 "draft is kept.");
}

core::VeskError already_applying_error() {
  return core::VeskError(core::ErrorKind::Conflict, "This change is already being applied");
}

SchemaPlanDto register_schema_plan(const EngineState& engine, SchemaPlanReview review) {
  ReviewScript script = build_review_script(review.plan, review.engine);
  const std::uint64_t id = engine.catalog->schema_plans->next_id();

  // The reply is filled by copying first, because the entry below moves the plan, the script and
  // its steps away.
  SchemaPlanDto reply;
  reply.plan_id = id;
  reply.conn = review.handle;
  reply.table = review.plan.table;
  reply.sql = script.sql;
  reply.destructive = review.plan.destructive;
  reply.warnings = review.plan.warnings;
  if (review.plan.rebuild) reply.rebuild = core::sqlite_rebuild_warning;
  reply.atomic = review.engine != core::EngineKind::MySql;
  reply.steps = script.steps;
  reply.catalog_version = review.catalog_version;

  SchemaPlanEntry entry;
  entry.plan = std::move(review.plan);
  entry.sql = std::move(script.sql);
  entry.steps = std::move(script.steps);
  entry.connection_id = review.connection.id;
  entry.handle = review.handle;
  entry.entry_version = review.entry_version;
  entry.catalog_version = review.catalog_version;
  entry.engine = review.engine;
  entry.kind = review.kind;
  entry.effect = std::move(review.effect);
  {
    SchemaPlanRegistry& registry = *engine.catalog->schema_plans;
    std::lock_guard guard(registry.mutex);
    // The open handles are collected once, so the sweep tests every entry against the same set.
    std::set<std::pair<std::uint64_t, std::string>> open;
    for (auto& pair : list_open_handles(engine)) open.insert(std::move(pair));
    // Sweeping before the insert keeps the new plan out of it: it is stored even if the catalog
    // has moved since its review began, and the apply's version check then refuses it.
    std::erase_if(registry.plans, [&](const auto& item) { return !item.second.applying && stale(engine, open, item.second); });
    registry.plans.insert_or_assign(id, std::move(entry));
  }

  // These flags are read after the mutex is released, so the settings and label reads do not hold
  // up other users of the map.
  reply.asks_for_name = asks_for_typed_name(engine, review.kind, review.connection.id);
  reply.locked = !editing_allowed(engine, review.handle).has_value();
  return reply;
}

core::Result<SchemaPlanEntry> begin_schema_apply(const EngineState& engine, std::uint64_t plan_id) {
  return engine.catalog->schema_plans->begin_apply(plan_id);
}

std::optional<SchemaPlanEntry> find_schema_plan(const EngineState& engine, std::uint64_t plan_id) {
  return engine.catalog->schema_plans->find(plan_id);
}

void finish_schema_plan(const EngineState& engine, std::uint64_t plan_id, bool remove) {
  engine.catalog->schema_plans->finish(plan_id, remove);
}

bool discard_schema_plan(const EngineState& engine, std::uint64_t plan_id) { return engine.catalog->schema_plans->discard(plan_id); }

void drop_stale_schema_plans(const EngineState& engine, std::uint64_t handle, std::uint64_t version) {
  engine.catalog->schema_plans->drop_stale(handle, version);
}

}  // namespace vesk::engine
