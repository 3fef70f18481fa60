#pragma once
// The read-only tools of a connection: the plan of the statement under the
// editor's caret, a table's structure, SQL generated from it and the schema
// graph for the diagram. Nothing here changes the database.

#include <cstddef>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_structure.h"
#include "engine/catalog_views/schema_graph.h"
#include "engine/runs/explain.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"
#include "server/wire/run_replies.h"
#include "server/wire/structure_replies.h"

namespace vesk::server {

bool answers_tool_read_method(Method method);

base::Async<MethodResult> tool_read_method(UiRequest request, engine::EngineContext engine);

// The structure view's record: each column as the grid describes it, then
// the catalog's facts; kind "view" for a view.
StructureResult structure_to_dto(const core::TableStructure& structure);

// The diagram's record: tables with their columns, the foreign keys kept
// by the limit, and how many tables there were before it.
SchemaGraphResult graph_to_dto(const engine::LimitedSchemaGraph& graph);

std::vector<ForeignKeyDto> foreign_keys_to_dto(const std::vector<core::TableForeignKey>& keys);

// A reply that is one JSON string.
base::json::Value string_reply_value(std::string text);

// The explain outcome as the method answers it: a plan, an approval asked
// for, or the refusal as kind "refused".
MethodResult explain_outcome_reply(engine::ExplainMethodOutcome outcome);

}  // namespace vesk::server
