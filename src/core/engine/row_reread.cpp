/*
 * Reads one cell of a keyed row again: the dialect's builder makes the statement and its
 * parameters, the engine runs it, and the first cell of the first row is the answer.
 */
#include "core/engine/row_reread.h"

#include "core/dialect/row_edits.h"

namespace vesk::core {

VeskError row_gone_error() {
  return VeskError(ErrorKind::NotFound, "That row is no longer there").with_hint("Reload the table.");
}

base::Async<Result<std::optional<std::string>>> reread_row(Engine& engine, TableRef table,
                                                           std::vector<GridColumn> columns,
                                                           std::vector<std::string> key, std::string column) {
  auto query = build_row_key_filter(engine.kind(), table, columns, key, column);
  if (!query) co_return fail(std::move(query.error()));
  auto rows = co_await engine.query_rows(std::move(query->sql), std::move(query->params));
  if (!rows) co_return fail(std::move(rows.error()));
  if (rows->empty()) co_return fail(row_gone_error());
  auto& row = rows->front();
  // A row without cells reads as NULL, so `front` below is called only when there is a cell.
  if (row.empty()) co_return std::optional<std::string>();
  co_return std::move(row.front());
}

}  // namespace vesk::core
