/*
 * Describes how the columns of a held query result can be edited. A request is first checked
 * against the tab's current run, then the engine opens the result for editing, and the bound plan
 * it gives is flattened into a reply. A result that is no longer held is reported as "superseded"
 * at either step, so the front end sees one kind for both.
 */
#include "server/dispatch/result_edit_methods.h"

#include <utility>

#include "engine/results/held_result_source.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/result_edit_scope.h"
#include "engine/runs/tab_sessions.h"
#include "engine/tables/row_keys.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/family_frame.h"
#include "server/params/result_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/result_replies.h"

namespace vesk::server {

namespace {

ErrorDto superseded() { return ErrorDto::make("superseded", std::string(engine::results_not_held_message)); }

// Reads the bound result without changing it. The plan refers to its tables by index, so column
// sources and the row table are looked up in plan.tables and sent as names.
ResultEditResult edit_description(const engine::BoundResult& bound) {
  const engine::TableKey key = engine::result_scope_key(bound.conn, bound.tab, bound.run, bound.index);
  const engine::ResultEditPlan& plan = bound.plan;
  ResultEditResult out;
  out.schema = key.schema;
  out.name = key.name;
  for (const engine::ResultEditColumn& column : plan.columns) {
    // A separate record, so moving its strings into the header leaves column.column whole for the
    // name read below.
    engine::GridColumnRecord base = engine::grid_column_from_column(column.column);
    EditColumnDto header{std::move(base.name), base.kind,     std::move(base.type_name), base.pk_ordinal,
                         base.nullable,        base.generated, base.rowid,               column.blocked_why,
                         std::nullopt,         std::nullopt};
    if (!column.enum_labels.empty()) header.enum_labels = column.enum_labels;
    // The editable flag is derived from the reason: a column is editable exactly when no
    // blocked_why is set.
    ResultEditColumnDto dto{column.column.name, std::move(header), !column.blocked_why, column.blocked_why,
                            std::nullopt};
    // A column without a source table goes out with no origin.
    if (column.source) {
      const engine::ResultEditTable& table = plan.tables[column.source->table];
      dto.origin = ColumnOriginDto{table.schema, table.name, column.source->column, false};
    }
    out.columns.push_back(std::move(dto));
  }
  if (plan.row_table) {
    const engine::ResultEditTable& table = plan.tables[*plan.row_table];
    out.row_table = TableRefDto{table.schema, table.name};
  }
  out.single_source = plan.single_source;
  out.add_blocked = plan.add_blocked;
  out.read_only = plan.reason;
  return out;
}

base::Async<MethodResult> result_edit(engine::EngineContext engine, params::ResultRefParams p) {
  // Cheap check before the engine opens anything: the run must be the one the tab holds now and
  // must still be kept. A tab with no results compares unequal and is refused too.
  if (engine::tab_session_results(*engine, p.conn, p.tab) != p.run || !engine::find_held_run(*engine, p.run)) {
    co_return std::unexpected(superseded());
  }
  auto opening = engine::open_result_edit(engine, p.conn, p.tab, p.run, p.index);
  core::Result<engine::SharedBoundResult> bound = co_await std::move(opening);
  if (!bound) {
    // The run can be let go while the opening is awaited. That case is recognised by its message
    // text, so the engine has to keep using this same constant.
    if (bound.error().message == engine::results_not_held_message) co_return std::unexpected(superseded());
    co_return std::unexpected(error_with_refused_kind(bound.error()));
  }
  co_return to_reply_value(edit_description(**bound));
}

}  // namespace

bool answers_result_edit_method(Method method) { return method == Method::resultEdit; }

base::Async<MethodResult> result_edit_method(UiRequest request, engine::EngineContext engine) {
  if (request.method() != Method::resultEdit) co_return method_not_in_build(request.method());
  // Copied out of the request, so result_edit owns its parameters across the await.
  params::ResultRefParams p = request.params<params::ResultRefParams>();
  co_return co_await result_edit(std::move(engine), p);
}

}  // namespace vesk::server
