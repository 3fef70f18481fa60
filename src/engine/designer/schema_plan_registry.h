#pragma once
// The reviewed table-designer plans, by plan id, with everything an apply
// needs to prove that nothing moved since the review: the handle and
// connection it was made on, that connection's entry, and the catalog
// version. Plans live in memory only.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"
#include "engine/connections/saved_connection.h"
#include "engine/designer/plan_map.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// What a plan came from. Only a create and a drop change how it applies.
enum class PlanKind : std::uint8_t { CreateTable, DropTable, ColumnGrid, Other };

// What the table becomes once the plan is applied.
struct PlanEffect {
  enum class Kind : std::uint8_t { Unchanged, Created, Dropped, Renamed };
  Kind kind = Kind::Unchanged;
  core::TableRef renamed;  // Renamed: the new reference

  friend bool operator==(const PlanEffect&, const PlanEffect&) = default;
};

struct SchemaPlanEntry {
  core::SchemaChangePlan plan;
  std::string sql;                 // the review script
  std::vector<std::string> steps;  // MySQL: the script's statements
  std::string connection_id;
  std::uint64_t handle = 0;
  std::optional<std::uint64_t> entry_version;  // the connection's entry at review; none without one
  std::uint64_t catalog_version = 0;           // the handle's, when the review began
  core::EngineKind engine = core::EngineKind::Postgres;
  PlanKind kind = PlanKind::Other;
  PlanEffect effect;
  bool applying = false;
};

// The summary a review answers with.
struct SchemaPlanDto {
  std::uint64_t plan_id = 0;
  std::uint64_t conn = 0;
  core::TableRef table;
  std::string sql;
  bool destructive = false;
  std::vector<std::string> warnings;
  std::optional<std::string> rebuild;  // the planner's note that the table is rebuilt
  bool atomic = true;
  std::vector<std::string> steps;
  bool asks_for_name = false;
  bool locked = false;
  std::uint64_t catalog_version = 0;

  friend bool operator==(const SchemaPlanDto&, const SchemaPlanDto&) = default;
};

// Registration reads the open handles, the connection states and the
// catalog versions while it holds the map's mutex, so nothing may wait for
// it while holding one of those.
// A table's turn to apply; held, it keeps its lock alive.
struct ApplyTurn {
  std::shared_ptr<base::AsyncMutex> lock;
  base::AsyncMutex::Guard guard;
};

class SchemaPlanRegistry : public PlanMap<SchemaPlanEntry> {
 public:
  // One apply at a time of the plans of one table on a handle: a plan
  // applied after another has changed the table finds the catalog moved, as
  // it would one after the other, instead of writing over that change from
  // the structure both reviewed. Plans of other tables never wait for it.
  base::Async<ApplyTurn> lock_applies(std::uint64_t handle, const core::TableRef& table);

 private:
  using TableKey = std::tuple<std::uint64_t, std::string, std::string>;
  std::mutex apply_locks_mutex_;
  std::map<TableKey, std::shared_ptr<base::AsyncMutex>> apply_locks_;
};

// What a review registers.
struct SchemaPlanReview {
  std::uint64_t handle = 0;
  SavedConnection connection;
  core::EngineKind engine = core::EngineKind::Postgres;
  std::optional<std::uint64_t> entry_version;
  std::uint64_t catalog_version = 0;
  core::SchemaChangePlan plan;
  PlanKind kind = PlanKind::Other;
  PlanEffect effect;
};

// Builds the review script, drops stale plans that are not applying, stores
// the new one and answers its summary. Never fails. Blocking: the reply's
// flags read the settings and the connection's label.
SchemaPlanDto register_schema_plan(const EngineState& engine, SchemaPlanReview review);

// Marks the plan applying and gives a copy: NotFound when it is gone,
// Conflict when an apply of it already runs.
core::Result<SchemaPlanEntry> begin_schema_apply(const EngineState& engine, std::uint64_t plan_id);
// The plan as stored now, none when it is gone.
std::optional<SchemaPlanEntry> find_schema_plan(const EngineState& engine, std::uint64_t plan_id);
// Removes the plan, or clears its applying mark; an id no longer there is
// ignored.
void finish_schema_plan(const EngineState& engine, std::uint64_t plan_id, bool remove);
// Removes a reviewed plan unless it is being applied; true when one went.
bool discard_schema_plan(const EngineState& engine, std::uint64_t plan_id);
// The catalog of `handle` is now at `version`: its plans of other versions
// that are not applying go.
void drop_stale_schema_plans(const EngineState& engine, std::uint64_t handle, std::uint64_t version);

}  // namespace vesk::engine
