#pragma once
// The table designer's methods: what it can do on a connection, one change
// or the column grid planned and kept, a kept plan applied, or thrown away.
// The review and apply are the designer's; these turn the front end's
// records into its changes and its plans and outcomes into replies.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"
#include "core/schema/schema_change.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"
#include "server/params/schema_change_dto.h"
#include "server/wire/structure_replies.h"

namespace vesk::server {

bool answers_schema_plan_method(Method method);

base::Async<MethodResult> schema_plan_method(UiRequest request, engine::EngineContext engine);

// The designer's offer on a connection of `kind`: its fourteen operations,
// the column types of that engine and the foreign-key actions.
DesignerOptionsResult designer_options_dto(core::EngineKind kind);

// Each text as given; those blank after trimming white space go.
std::vector<std::string> given_names(const std::vector<params::Text>& names);

// One change (not a new table) as the designer reviews it: names as given,
// blank column names dropped, a blank referential action read as
// "NO ACTION".
core::SchemaChange schema_change_of_dto(const params::SchemaChangeDto& change);

}  // namespace vesk::server
