#pragma once
// Reads of an open table through the database worker beyond its pages: its
// rows again, its row count under a filter, the distinct values of one
// column, one whole cell by row key, and the step that shows a table's row
// count on its tabs. Each is one request to the core; none holds a lock
// across it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/filter_condition.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

inline constexpr std::string_view no_such_column_text = "That column does not exist";
inline constexpr std::string_view key_mismatch_text = "The row key does not match the table's key";
// Distinct values are never asked beyond this many, whatever the caller wants.
inline constexpr std::uint32_t max_distinct_values = 500;

// The open view, or NotFound "This table is not open on the connection".
core::Result<OpenTableView> open_view_of(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                         std::string_view name);
// The first column of that name (exact), or NotFound "That column does not
// exist".
core::Result<TableColumn> view_column(const OpenTableView& view, std::string_view column);

// Rows of a reload with the key of each (none for a row without a complete
// key).
struct ReloadedRows {
  std::vector<core::PageRow> rows;
  std::vector<std::optional<RowKey>> keys;
};
base::Async<core::Result<ReloadedRows>> reload_table_rows(EngineContext engine, std::uint64_t handle,
                                                          std::string schema, std::string name,
                                                          std::vector<TableColumn> columns, std::uint64_t offset,
                                                          std::uint32_t limit);

// A tracked, cancellable count. An unfiltered count becomes the view's row
// count and goes to the tabs; a filtered one feeds only the grids whose
// known count was made for exactly these conditions and groups.
base::Async<core::Result<std::uint64_t>> count_table_rows(EngineContext engine, std::uint64_t handle,
                                                          std::string schema, std::string name,
                                                          std::vector<core::FilterCondition> conditions,
                                                          core::FilterGroups groups);

base::Async<core::Result<std::vector<std::string>>> load_distinct_values(EngineContext engine, std::uint64_t handle,
                                                                         std::string schema, std::string name,
                                                                         std::string column, std::uint32_t wanted);

// The whole cell (none for NULL). The key is checked against the view's key
// columns before anything is sent.
base::Async<core::Result<Cell>> read_cell_value(EngineContext engine, std::uint64_t handle, std::string schema,
                                                std::string name, std::string column, RowKey key);

// The column check the UI methods run before building their own requests:
// a copy of the column, or kind NotFound with the lookup's sentence (the
// UI answers it as "notFound").
core::Result<TableColumn> table_column_error(const EngineState& engine, std::uint64_t handle,
                                             std::string_view schema, std::string_view name,
                                             std::string_view column);

// Shows the count on the table's plain tabs. The workspace is republished
// only when a tab has no count, another count, or one noted in another
// minute, so repeated loads of a large table do not flood the front end.
void note_table_row_count(const EngineContext& engine, std::uint64_t handle, std::string_view schema,
                          std::string_view name, std::optional<std::uint64_t> count);
// The same at a given time, in milliseconds since the Unix epoch.
void note_table_row_count_at(const EngineContext& engine, std::uint64_t handle, std::string_view schema,
                             std::string_view name, std::optional<std::uint64_t> count, std::int64_t now_ms);

}  // namespace vesk::engine
