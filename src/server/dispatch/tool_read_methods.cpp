/*
 * Answers four read requests on a connection by passing their parameters to the engine and turning
 * what comes back into reply records. tool_read_method picks a coroutine by method and keeps the
 * request in its own frame while that coroutine uses references to the parameters. Structure, SQL
 * generation and the schema graph are awaited in place, while explain runs as a separate task that
 * owns its input. Engine failures come back as the error side of MethodResult; the conversion
 * functions at the end shape the successes.
 */
#include "server/dispatch/tool_read_methods.h"

#include <utility>

#include "engine/catalog_views/table_structure_view.h"
#include "engine/connections/database_labels.h"
#include "engine/sql_generation/generate_table_sql.h"
#include "engine/tables/row_keys.h"
#include "server/dispatch/editor_offsets.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/task_await.h"
#include "server/params/designer_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/tab_transaction_dto.h"

namespace vesk::server {

namespace {

using base::Async;

EditColumnDto structure_column(const core::StructureColumn& column) {
  EditColumnDto dto;
  dto.name = column.name;
  dto.kind = column.value_class;
  dto.type_name = column.declared;
  dto.pk_ordinal = column.pk_ordinal;
  dto.nullable = column.nullable;
  dto.generated = column.generated;
  // The identity may be absent, so it is tested before it is read. Any other identity text leaves
  // rowid false.
  dto.rowid = column.identity && *column.identity == "rowid alias";
  return dto;
}

// Gives the same DTO as structure_column, but goes through the engine's grid record, which already
// holds the rowid flag. The record is a local, so its strings can be moved out.
EditColumnDto graph_column(const core::GridColumn& column) {
  engine::GridColumnRecord record = engine::grid_column_from_column(column);
  EditColumnDto dto;
  dto.name = std::move(record.name);
  dto.kind = record.kind;
  dto.type_name = std::move(record.type_name);
  dto.pk_ordinal = record.pk_ordinal;
  dto.nullable = record.nullable;
  dto.generated = record.generated;
  dto.rowid = record.rowid;
  return dto;
}

// Takes both arguments by value because spawn_and_await may let this outlive the request; a
// reference to the params here would dangle once the request is dropped.
Async<MethodResult> explain_work(engine::EngineContext engine, engine::ExplainRequest request) {
  engine::ExplainMethodOutcome outcome = co_await engine::explain_method(std::move(engine), std::move(request));
  co_return explain_outcome_reply(std::move(outcome));
}

Async<MethodResult> explain(params::ExplainParams& params, engine::EngineContext engine) {
  const std::string_view text = params.sql.view();
  engine::ExplainRequest request;
  request.conn = params.conn;
  request.tab = params.tab;
  // Both offsets are converted against the same text that is copied into request.sql. Where a
  // conversion gives nothing, the field keeps its default. In UTF-8 text starting with "é", a
  // UTF-16 caret of 1 becomes byte 2.
  if (auto range = text_range_to_bytes(params.selection, text)) request.selection = std::pair{range->from, range->to};
  if (auto caret = utf16_offset_to_byte(params.caret, text)) request.caret = *caret;
  request.sql = std::string(text);
  request.analyze = params.analyze;
  // A missing approval counts as false, so approval has to be sent explicitly.
  request.approved = params.approved.value_or(false);
  auto work = explain_work(std::move(engine), std::move(request));
  co_return co_await spawn_and_await(std::move(work));
}

Async<MethodResult> structure(params::StructureParams& params, engine::EngineContext engine) {
  auto reading = engine::fetch_structure_from_worker(std::move(engine), params.conn,
                                                     core::TableRef{params.schema.str(), params.name.str()});
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(error_with_refused_kind(read.error()));
  co_return to_reply_value(structure_to_dto(**read));
}

// The connection is looked up first, so a failed lookup is refused before any structure is read.
// The engine kind is copied out at that point because the engine handle is moved into the read.
Async<MethodResult> generate_sql(params::GenerateSqlParams& params, engine::EngineContext engine) {
  auto context = engine::connection_env_title(*engine, params.conn);
  if (!context) co_return std::unexpected(ErrorDto::refused(context.error()));
  const core::EngineKind kind = context->engine;
  auto reading = engine::fetch_structure_from_worker(std::move(engine), params.conn,
                                                     core::TableRef{params.schema.str(), params.name.str()});
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(error_with_refused_kind(read.error()));
  // Two kinds meet here: the connection's engine kind and the kind of SQL asked for. The second is
  // still read from params after the await, so the request must stay alive until then.
  core::Result<std::string> sql = engine::generate_table_sql(**read, kind, params.kind.view());
  if (!sql) co_return std::unexpected(error_with_refused_kind(sql.error()));
  co_return string_reply_value(std::move(*sql));
}

Async<MethodResult> schema_graph(params::SchemaGraphParams& params, engine::EngineContext engine) {
  auto loading = engine::load_schema_graph(std::move(engine), params.conn);
  auto graph = co_await std::move(loading);
  if (!graph) co_return std::unexpected(error_with_refused_kind(graph.error()));
  co_return to_reply_value(graph_to_dto(**graph));
}

}  // namespace

// Keep these cases in step with the switch in tool_read_method: a method listed here but not there
// would be answered with not_available.
bool answers_tool_read_method(Method method) {
  switch (method) {
    case Method::explain:
    case Method::structure:
    case Method::generateSql:
    case Method::schemaGraph: return true;
    default: return false;
  }
}

// The request is held by value so that the params references given to the coroutines below stay
// valid across their awaits.
Async<MethodResult> tool_read_method(UiRequest request, engine::EngineContext engine) {
  switch (request.method()) {
    case Method::explain: {
      auto answering = explain(request.params<params::ExplainParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::structure: {
      auto answering = structure(request.params<params::StructureParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::generateSql: {
      auto answering = generate_sql(request.params<params::GenerateSqlParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::schemaGraph: {
      auto answering = schema_graph(request.params<params::SchemaGraphParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    default: break;
  }
  co_return std::unexpected(not_available(request.method()));
}

StructureResult structure_to_dto(const core::TableStructure& structure) {
  std::vector<EditColumnDto> columns;
  columns.reserve(structure.columns.size());
  for (const core::StructureColumn& column : structure.columns) columns.push_back(structure_column(column));
  return structure_result(structure, std::move(columns));
}

// Each key is converted by constructing a ForeignKeyDto from it, in the order given; no keys give
// an empty list.
std::vector<ForeignKeyDto> foreign_keys_to_dto(const std::vector<core::TableForeignKey>& keys) {
  return std::vector<ForeignKeyDto>(keys.begin(), keys.end());
}

SchemaGraphResult graph_to_dto(const engine::LimitedSchemaGraph& graph) {
  SchemaGraphResult result;
  result.tables.reserve(graph.graph.tables.size());
  for (const core::TableColumns& table : graph.graph.tables) {
    SchemaGraphTableDto entry{table.table, {}};
    entry.columns.reserve(table.columns.size());
    for (const core::GridColumn& column : table.columns) entry.columns.push_back(graph_column(column));
    result.tables.push_back(std::move(entry));
  }
  result.relationships = foreign_keys_to_dto(graph.graph.foreign_keys);
  // These come from the limit, not from the list built above: if 200 of 500 tables were kept,
  // tables has 200 entries and total_tables is 500.
  result.truncated = graph.truncated;
  result.total_tables = graph.total;
  return result;
}

base::json::Value string_reply_value(std::string text) { return base::json::Value(std::string_view(text)); }

// Takes the outcome by value so that its strings can be moved into the reply. The three
// alternatives are tried in turn, and the last is fetched with std::get, which throws if the
// variant holds anything else; a new alternative needs its own branch before it.
MethodResult explain_outcome_reply(engine::ExplainMethodOutcome outcome) {
  if (auto* plan = std::get_if<engine::PlanResult>(&outcome)) {
    explain_reply::Plan reply;
    reply.statement = std::move(plan->plan.statement);
    reply.analyzed = plan->plan.analyzed;
    reply.native = std::move(plan->plan.native);
    reply.nodes.reserve(plan->plan.nodes.size());
    for (core::PlanNode& node : plan->plan.nodes) {
      // Nodes stay a flat list in their given order, each with its depth: depths 0, 1, 2 give
      // three entries side by side, not nested ones.
      PlanNodeDto dto{node.depth, std::move(node.title), std::move(node.explanation), {}};
      for (core::PlanMetric& metric : node.metrics) dto.metrics.push_back({std::move(metric.name), std::move(metric.value)});
      reply.nodes.push_back(std::move(dto));
    }
    // Without a session the reply's field is left as it was constructed.
    if (plan->session) reply.session = tab_transaction_dto(*plan->session);
    return to_reply_value(ExplainResult(std::move(reply)));
  }
  // An approval request is a successful reply, not an error, though its message, detail and hint
  // are taken from a refusal.
  if (auto* asked = std::get_if<engine::ExplainNeedsApproval>(&outcome)) {
    explain_reply::NeedsApproval reply{std::move(asked->statement), std::move(asked->refusal.message),
                                       std::move(asked->refusal.detail), std::move(asked->refusal.hint)};
    return to_reply_value(ExplainResult(std::move(reply)));
  }
  auto& refusal = std::get<engine::ExplainRefusal>(outcome);
  ErrorDto error = ErrorDto::refused(std::move(refusal.message));
  error.detail = std::move(refusal.detail);
  error.hint = std::move(refusal.hint);
  return std::unexpected(std::move(error));
}

}  // namespace vesk::server
