#pragma once
// The data-transfer methods of the tools family: the steps of a row import
// (importParse, importMapping, importValidate, importStart, importDiscard)
// and the export of a table (exportStart). Each checks and converts its
// params here, then hands the work to the engine's transfer.

#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "core/transfer/import/import_source.h"
#include "engine/state/engine_state.h"
#include "engine/transfer/table_export.h"
#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"
#include "server/params/import_options_dto.h"
#include "server/params/table_export_params.h"

namespace vesk::server {

bool answers_transfer_method(Method method);

base::Async<MethodResult> handle_transfer_method(UiRequest request, engine::EngineContext engine);

// The parse options with the defaults of an absent field, or the
// delimiter's refusal.
std::expected<core::ImportParseOptions, std::string> import_options_to_engine(
    const std::optional<params::ImportOptionsRaw>& options);

// The path, or "The path can be at most 4096 characters".
std::expected<std::string, std::string> limited_path(const params::Text& path);

// The table name, then the path, then the scope; the first refusal.
std::expected<engine::TableExportSpec, std::string> export_spec_to_engine(const params::TableExportSpecDto& spec);

}  // namespace vesk::server
