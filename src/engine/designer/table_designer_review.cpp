/*
 * Turns a designer edit into a registered schema plan that a later apply can pick up. Both review
 * paths resolve the open connection on the blocking pool, check the owner's texts and names, have
 * the core plan the change, and register the plan together with the connection and versions
 * gathered on the way. A new table is first turned into a create-table change and then follows the
 * path of a single change, while the column grid is compared with the table's current structure
 * and planned as one batch. A failure at any step returns at once, so nothing is registered for a
 * refused draft.
 */
#include "engine/designer/table_designer_review.h"

#include <fmt/format.h>

#include <unordered_set>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/catalog_views/catalog_view.h"
#include "engine/connections/open_database.h"
#include "engine/designer/designer_name_check.h"
#include "engine/designer/object_drafts.h"
#include "engine/designer/sql_fragment_check.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

// Refused input gets kind Other, which keeps it apart from the kind Lost that designer_engine
// returns when the handle has no open connection.
core::VeskError refusal(std::string message) { return core::VeskError(core::ErrorKind::Other, std::move(message)); }

// Registers on the blocking pool: the reply's flags read the settings and
// the connection's label.
base::Async<SchemaPlanDto> register_plan(EngineContext engine, SchemaPlanReview review) {
  // The closure has to be mutable: the captured review is moved out again when the job runs, and
  // in a const closure that move would quietly become a copy.
  auto work = [engine, review = std::move(review)]() mutable { return register_schema_plan(*engine, std::move(review)); };
  co_return co_await base::run_blocking(std::move(work));
}

base::Async<core::Result<ReviewConnection>> resolve_off_runtime(EngineContext engine, std::uint64_t handle,
                                                                std::string closed_message) {
  // The message is captured as an owned string because resolve_review_connection takes only a view
  // of it, and the text must live until the blocking job has run.
  auto work = [engine, handle, closed_message = std::move(closed_message)] {
    return resolve_review_connection(*engine, handle, closed_message);
  };
  co_return co_await base::run_blocking(std::move(work));
}

}  // namespace

core::Result<ReviewConnection> resolve_review_connection(const EngineState& engine, std::uint64_t handle,
                                                         std::string_view closed_message) {
  auto resolved = resolve_draft_connection(engine, handle, closed_message);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // Copied out first, because the connection is moved away in the initializer below and must not
  // be read after that.
  const core::EngineKind kind = resolved->connection.engine;
  return ReviewConnection{std::move(resolved->connection), kind, resolved->entry_version};
}

base::Async<core::Result<core::EngineKind>> designer_engine(EngineContext engine, std::uint64_t handle) {
  auto find = [engine, handle]() -> core::Result<core::EngineKind> {
    auto open = list_open_databases(*engine);
    // A listing that failed is treated like one without a match: both fall through to the Lost
    // error at the end.
    if (open) {
      for (const SavedConnection& connection : *open) {
        const ConnectionState state = engine->sessions->connection_state(connection.id);
        // The handle belongs to the live session, not to the saved connection, so each listed
        // connection is matched through its session state; one that is not open has no handle to
        // compare.
        if (const auto* opened = state.if_open(); opened && opened->handle == handle) return connection.engine;
      }
    }
    return std::unexpected(core::VeskError(core::ErrorKind::Lost, "Connect before using the designer"));
  };
  co_return co_await base::run_blocking(std::move(find));
}

PlanEffect plan_effect_of(const core::TableRef& table, const core::SchemaChange& change) {
  if (const auto* rename = change.as<core::SchemaChange::RenameTable>()) {
    // A rename stays in its schema: renaming sales.orders to invoices gives sales.invoices.
    return PlanEffect{PlanEffect::Kind::Renamed, core::TableRef{table.schema, rename->name}};
  }
  if (change.is<core::SchemaChange::DropTable>()) return PlanEffect{PlanEffect::Kind::Dropped, {}};
  if (change.is<core::SchemaChange::CreateTable>()) return PlanEffect{PlanEffect::Kind::Created, {}};
  return PlanEffect{};
}

// Only dropping and creating have a kind of their own. A rename is Other here, although
// plan_effect_of reports it as Renamed.
PlanKind plan_kind_of(const core::SchemaChange& change) {
  if (change.is<core::SchemaChange::DropTable>()) return PlanKind::DropTable;
  if (change.is<core::SchemaChange::CreateTable>()) return PlanKind::CreateTable;
  return PlanKind::Other;
}

core::Result<CreateTableChange> new_table_change(const NewTableDraft& draft) {
  // Names stand as given, blanks around them included; only whether one is
  // blank is judged trimmed.
  if (is_blank(draft.name)) return std::unexpected(refusal("Name the table"));

  std::vector<ColumnInput> columns;
  for (const ColumnInput& column : draft.columns) {
    ColumnInput kept = column;
    kept.type_name = trimmed(column.type_name);
    kept.default_value = trimmed(column.default_value);
    // A row with neither name nor type counts as unused and is dropped, even if it has a default
    // or a key mark. This runs before the emptiness check below, so a draft made only of such rows
    // is told to add a column.
    if (is_blank(kept.name) && kept.type_name.empty()) continue;
    columns.push_back(std::move(kept));
  }
  if (columns.empty()) return std::unexpected(refusal("Add at least one column"));

  std::unordered_set<std::string> names;
  for (const ColumnInput& column : columns) {
    if (is_blank(column.name)) return std::unexpected(refusal("Every column needs a name"));
    if (column.type_name.empty()) return std::unexpected(refusal(fmt::format("{} needs a type", column.name)));
    // Names are compared byte for byte and untrimmed, so "id" twice is refused here while "id" and
    // "ID" both pass.
    if (!names.insert(column.name).second) {
      return std::unexpected(refusal(fmt::format("There are two columns called {}", column.name)));
    }
  }
  // A new table's texts are read without backslash escapes on every engine.
  for (const ColumnInput& column : columns) {
    // The checks come before the change is built, so they see the type as the owner typed it,
    // without the PRIMARY KEY text appended further down. A returned value is the refusal's
    // wording; none means the text passed.
    if (auto failed = check_sql_fragment(data_type_label, column.type_name, false)) {
      return std::unexpected(refusal(std::move(*failed)));
    }
    if (auto failed = check_sql_fragment(default_value_label, column.default_value, false)) {
      return std::unexpected(refusal(std::move(*failed)));
    }
  }

  // The number of key columns decides where the key is written. A lone key column id of type
  // bigint becomes "bigint PRIMARY KEY" and create.primary_key stays empty; with keys a and b both
  // types stay as typed and create.primary_key holds a, b in draft order. Writing it in both
  // places would declare the key twice.
  std::size_t keys = 0;
  for (const ColumnInput& column : columns) keys += column.primary_key ? 1 : 0;
  core::SchemaChange::CreateTable create;
  create.utf8mb4 = draft.utf8mb4;
  for (const ColumnInput& column : columns) {
    core::ColumnSpec spec;
    spec.name = column.name;
    spec.type_name = keys == 1 && column.primary_key ? column.type_name + " PRIMARY KEY" : column.type_name;
    // Defaults were trimmed above, so one made only of blanks leaves the field unset and means no
    // default.
    if (!column.default_value.empty()) spec.default_value = column.default_value;
    // A key column is made not nullable whatever the draft says.
    spec.nullable = column.nullable && !column.primary_key;
    create.columns.push_back(std::move(spec));
    if (keys >= 2 && column.primary_key) create.primary_key.push_back(column.name);
  }
  return CreateTableChange{core::TableRef{draft.schema, draft.name}, core::SchemaChange{std::move(create)}};
}

base::Async<core::Result<SchemaPlanDto>> validate_table_draft(EngineContext engine, std::uint64_t handle,
                                                              NewTableDraft draft) {
  // Runs before anything is awaited, so a malformed draft is refused without touching the
  // connection.
  auto change = new_table_change(draft);
  if (!change) co_return std::unexpected(std::move(change.error()));
  co_return co_await check_designer_draft(std::move(engine), handle, std::move(change->table),
                                          std::move(change->change), PlanKind::CreateTable,
                                          "Connect before reviewing this table.");
}

base::Async<core::Result<SchemaPlanDto>> check_designer_draft(EngineContext engine, std::uint64_t handle,
                                                              core::TableRef table, core::SchemaChange change,
                                                              PlanKind kind, std::string closed_message) {
  auto resolved = co_await resolve_off_runtime(engine, handle, std::move(closed_message));
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  // The flag is true for MySQL alone, where a backslash escapes inside string literals by default.
  // Texts of a new table, already checked without escapes, come through here too and are judged
  // again by the connection's engine.
  if (auto failed = check_designer_texts(change, resolved->engine == core::EngineKind::MySql)) {
    co_return std::unexpected(refusal(std::move(*failed)));
  }
  if (auto failed = check_designer_names(table, change, resolved->engine)) {
    co_return std::unexpected(refusal(std::move(*failed)));
  }
  // Read before the core is awaited, so a catalog change during planning leaves the older number
  // on the plan.
  const std::uint64_t version = catalog_version(*engine, handle);
  // Must be worked out here, since the next line moves both table and change into the request.
  PlanEffect effect = plan_effect_of(table, change);
  core::requests::PlanTableDraft request{handle, std::move(table), std::move(change)};
  auto plan = co_await ask_core_for(*engine, std::move(request));
  if (!plan) co_return std::unexpected(std::move(plan.error()));

  SchemaPlanReview review{handle,  std::move(resolved->connection), resolved->engine, resolved->entry_version,
                          version, std::move(*plan),                kind,             std::move(effect)};
  co_return co_await register_plan(std::move(engine), std::move(review));
}

base::Async<core::Result<SchemaPlanDto>> review_column_grid(EngineContext engine, std::uint64_t handle,
                                                            core::TableRef table, std::vector<ColumnDraft> columns) {
  auto resolved = co_await resolve_off_runtime(engine, handle, "Connect before reviewing this draft.");
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  // Read before the structure is loaded, so a catalog change during the load or the planning
  // leaves this older number on the plan.
  const std::uint64_t version = catalog_version(*engine, handle);

  // The table is copied here because the name checks and the batch request still need it.
  core::requests::TableStructure read{handle, table};
  auto structure = co_await load_catalog_view_of(engine, std::move(read), "structure", handle);
  if (!structure) co_return std::unexpected(std::move(structure.error()));
  // The grid sends columns rather than changes; comparing them with the loaded structure yields
  // the list of changes, or an error that ends the review.
  auto changes = review_column_draft(*structure, columns);
  if (!changes) co_return std::unexpected(std::move(changes.error()));
  const bool escapes = resolved->engine == core::EngineKind::MySql;
  for (const core::SchemaChange& change : *changes) {
    // Stands ahead of the skip below, so key changes miss only the name check and not the text
    // check.
    if (auto failed = check_designer_texts(change, escapes)) co_return std::unexpected(refusal(std::move(*failed)));
    // The grid names its new keys itself; the names the owner gave are
    // those of the added and renamed columns.
    if (change.is<core::SchemaChange::PrimaryKey>() || change.is<core::SchemaChange::UniqueKey>()) continue;
    if (auto failed = check_designer_names(table, change, resolved->engine)) {
      co_return std::unexpected(refusal(std::move(*failed)));
    }
  }

  // All changes travel in one request, so the whole grid gives a single plan to register and
  // apply. It is registered with the default effect, without asking plan_effect_of.
  core::requests::PlanSchemaBatch request{handle, std::move(table), std::move(*changes)};
  auto plan = co_await ask_core_for(*engine, std::move(request));
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  SchemaPlanReview review{handle,  std::move(resolved->connection), resolved->engine, resolved->entry_version,
                          version, std::move(*plan),                PlanKind::ColumnGrid, PlanEffect{}};
  co_return co_await register_plan(std::move(engine), std::move(review));
}

}  // namespace vesk::engine
