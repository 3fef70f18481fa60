#pragma once

#include <cstdint>
#include <optional>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The statistics query of each engine kind; none for SQLite, which keeps no
// row estimate.
std::optional<std::string_view> row_estimate_sql(EngineKind kind);

// A rough row count from the database's statistics, never by counting, run
// through the engine's own `query_rows`. Absent when there are no statistics
// (a PostgreSQL table never analysed, any SQLite table).
base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(Engine& engine, TableRef table);

}  // namespace vesk::core
