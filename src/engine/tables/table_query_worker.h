#pragma once
// The table query worker: one page of a grid under the owner's sorts and
// filters, where only the newest query of a grid wins. An older query still
// running is cancelled on the core, an older answer that arrives late is
// refused, and the count of rows under a filter is made once and shared by
// every query of the grid with that filter.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/grid_query.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

// The UI answers exactly this Cancelled error as "superseded".
inline constexpr std::string_view superseded_text = "A newer query replaced this one";
inline constexpr std::string_view no_column_named_text = "The table has no column named ";

// A written page's rows with their keys, for the table to keep for editing.
struct PageRowsToKeep {
  EngineContext engine;
  std::uint64_t handle = 0;
  std::string schema;
  std::string name;
  std::vector<TableColumn> columns;
  std::vector<core::PageRow> rows;
  std::vector<std::optional<RowKey>> keys;  // one per row
  std::uint64_t query_seq = 0;
};

// Keeps the rows as a page load's (older rows never overwrite newer ones).
void keep_page_rows(PageRowsToKeep rows);

struct GridPage {
  core::TablePage page;
  std::vector<std::optional<RowKey>> keys;  // one per row; none for a row without a complete key
  std::uint64_t generation = 0;             // the query number
  std::optional<std::uint64_t> row_count;   // the view's, when known
  // Only for a query with a filter, when its count succeeded.
  std::optional<std::uint64_t> filtered_count;
  std::string written;  // the writer's text, when the query was given one
  // With a writer, the rows the writer wrote: the caller keeps them with
  // `keep_page_rows` once the reply is on its way, and before it takes up
  // the next request of the same client, which may edit them.
  std::optional<PageRowsToKeep> to_keep;
};

// Writes the reply of a page. It may move the rows and keys out and must
// put them back as they were: the table keeps them for editing afterwards.
using GridPageWriter = std::function<std::string(GridPage&)>;

// `grid` is the front end's grid key and `number` its query number: for one
// grid a larger number is a newer query. Given a writer, the page comes back
// with its text, and its rows and keys move, uncopied, into `to_keep`.
base::Async<core::Result<GridPage>> query_table_rows(EngineContext engine, std::uint64_t handle, std::string schema,
                                                     std::string name, std::uint64_t grid, std::uint64_t number,
                                                     GridQuery query, std::uint64_t offset, std::uint32_t limit,
                                                     GridPageWriter writer = {});

// Cancels the rows requests (and a running filtered count) of one grid of
// the table, when its view goes away; the grid's entry stays for the
// count's waiters.
void cancel_grid_requests(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                          std::string_view name, std::uint64_t grid);

// The first column name the query uses that the table does not have: sorts
// must name a column or the any-column marker; filters may also name a
// dotted path into a JSON column, with no empty piece.
std::optional<std::string> unknown_query_column(std::span<const TableColumn> columns, const GridQuery& query);

}  // namespace vesk::engine
