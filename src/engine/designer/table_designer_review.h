#pragma once
// The table designer's reviews: a new table, one schema change, or the
// column grid of an existing table, each checked, planned by the core on
// the open connection and kept as a schema plan for a later apply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"
#include "engine/connections/saved_connection.h"
#include "engine/designer/column_draft_review.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// One column of a new-table draft, as the owner typed it.
struct ColumnInput {
  std::string name;
  std::string type_name;
  std::string default_value;  // empty: none
  bool nullable = false;
  bool primary_key = false;
};

struct NewTableDraft {
  std::string schema;  // taken as given
  std::string name;
  std::vector<ColumnInput> columns;
  // See core::SchemaChange::CreateTable::utf8mb4.
  bool utf8mb4 = false;
};

struct ReviewConnection {
  SavedConnection connection;
  core::EngineKind engine = core::EngineKind::Postgres;
  std::optional<std::uint64_t> entry_version;
};

// Kind Lost with `closed_message` when the handle is not open (or the
// session's own words when its session is gone). Blocking: reads the store.
core::Result<ReviewConnection> resolve_review_connection(const EngineState& engine, std::uint64_t handle,
                                                         std::string_view closed_message);

// The engine kind of the open connection on `handle`; kind Lost "Connect
// before using the designer" when none is open there.
base::Async<core::Result<core::EngineKind>> designer_engine(EngineContext engine, std::uint64_t handle);

// What a change does to its table, and the kind of plan it makes.
PlanEffect plan_effect_of(const core::TableRef& table, const core::SchemaChange& change);
PlanKind plan_kind_of(const core::SchemaChange& change);

// The checks of a new-table draft and the create-table change it asks for,
// with the table it creates.
struct CreateTableChange {
  core::TableRef table;
  core::SchemaChange change;
};
core::Result<CreateTableChange> new_table_change(const NewTableDraft& draft);

base::Async<core::Result<SchemaPlanDto>> validate_table_draft(EngineContext engine, std::uint64_t handle,
                                                              NewTableDraft draft);

base::Async<core::Result<SchemaPlanDto>> check_designer_draft(EngineContext engine, std::uint64_t handle,
                                                              core::TableRef table, core::SchemaChange change,
                                                              PlanKind kind, std::string closed_message);

base::Async<core::Result<SchemaPlanDto>> review_column_grid(EngineContext engine, std::uint64_t handle,
                                                            core::TableRef table, std::vector<ColumnDraft> columns);

}  // namespace vesk::engine
