/*
 * Routes the listing and matching reads of a search to the engine's own implementation. PostgreSQL
 * and MySQL are recognised by dynamic_cast, and other engines use the general Engine calls.
 * Matches for one table on MySQL take the general path too: columns first, known or read, then one
 * page.
 */
#include "core/engines/search_readings.h"

#include <algorithm>
#include <utility>

#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/postgres/pg_engine.h"

namespace vesk::core {

// Null unless the table is known with at least one key column; columns without a key are treated
// as unknown. The pointer leads into the map and lasts only as long as its entry.
const std::vector<GridColumn>* known_keyed_columns(const KnownColumns* known, const TableRef& table) {
  if (known == nullptr) return nullptr;
  const auto found = known->find(table);
  if (found == known->end()) return nullptr;
  const bool keyed = std::any_of(found->second.begin(), found->second.end(),
                                 [](const GridColumn& column) { return column.pk_ordinal.has_value(); });
  return keyed ? &found->second : nullptr;
}

base::Async<Result<SearchListing>> listing_alone(Engine& engine) {
  Result<std::vector<TableEntry>> tables = co_await engine.list_tables();
  if (!tables) co_return fail(std::move(tables.error()));
  co_return SearchListing{std::move(*tables), {}};
}

// True for failures of the connection or the pool rather than of one statement; a Database error
// gives false.
bool ends_the_listing(const DbClientError& error) {
  return error.error_class == DbErrorClass::Io || error.error_class == DbErrorClass::Tls ||
         error.error_class == DbErrorClass::PoolClosed || error.error_class == DbErrorClass::PoolTimedOut;
}

base::Async<Result<SearchListing>> read_search_listing(EngineHandle engine, std::uint64_t few) {
  if (auto* pg = dynamic_cast<PgEngine*>(engine.get())) co_return co_await pg_read_search_listing(*pg, few);
  if (auto* my = dynamic_cast<MySqlEngine*>(engine.get())) co_return co_await mysql_read_search_listing(*my, few);
  co_return co_await listing_alone(*engine);
}

base::Async<std::vector<Result<TableMatches>>> read_search_matches(EngineHandle engine, std::vector<TableRef> tables,
                                                                   PageRequest request, const KnownColumns* known) {
  std::vector<Result<TableMatches>> out;
  if (tables.empty()) co_return out;
  if (auto* pg = dynamic_cast<PgEngine*>(engine.get())) {
    co_return co_await pg_read_search_matches(*pg, std::move(tables), std::move(request), known);
  }
  if (auto* my = dynamic_cast<MySqlEngine*>(engine.get()); my != nullptr && tables.size() > 1) {
    co_return co_await mysql_read_search_matches(*my, std::move(tables), std::move(request), known);
  }
  // From here only the first table is read, and the result holds one entry, its matches or its
  // error.
  Result<std::vector<GridColumn>> columns = std::vector<GridColumn>();
  if (const std::vector<GridColumn>* given = known_keyed_columns(known, tables.front())) {
    // A copy, since the columns are moved into the result below while the known map stays the
    // caller's.
    columns = *given;
  } else {
    columns = co_await engine->grid_columns(tables.front());
  }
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
