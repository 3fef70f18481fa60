#include "core/engines/search_readings.h"

#include <utility>

#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/postgres/pg_engine.h"

namespace vesk::core {

base::Async<std::vector<Result<TableMatches>>> read_search_matches(EngineHandle engine, std::vector<TableRef> tables,
                                                                   PageRequest request) {
  std::vector<Result<TableMatches>> out;
  if (tables.empty()) co_return out;
  if (auto* pg = dynamic_cast<PgEngine*>(engine.get())) {
    co_return co_await pg_read_search_matches(*pg, std::move(tables), std::move(request));
  }
  if (auto* my = dynamic_cast<MySqlEngine*>(engine.get()); my != nullptr && tables.size() > 1) {
    co_return co_await mysql_read_search_matches(*my, std::move(tables), std::move(request));
  }
  Result<std::vector<GridColumn>> columns = co_await engine->grid_columns(tables.front());
  if (!columns) {
    out.push_back(fail(std::move(columns.error())));
    co_return out;
  }
  Result<TablePage> page = co_await engine->fetch_page(tables.front(), *columns, request);
  if (!page) {
    out.push_back(fail(std::move(page.error())));
    co_return out;
  }
  out.push_back(TableMatches{std::move(*columns), std::move(*page)});
  co_return out;
}

}  // namespace vesk::core
