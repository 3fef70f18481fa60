/*
 * Hands a connection's settings to the opener of their engine kind and turns the engine it gives
 * into the common `EngineHandle`. An opener's error is passed on as it came.
 */
#include "core/engine/open_engine_connection.h"

#include <fmt/format.h>

#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/sqlite/sqlite_engine.h"

namespace vesk::core {

base::Async<Result<EngineHandle>> open_engine_connection(ConnectionSpec spec, std::optional<std::string> password) {
  switch (spec.engine) {
    case EngineKind::Postgres: {
      auto engine = co_await open_postgres_connection(std::move(spec), std::move(password));
      if (!engine) co_return fail(std::move(engine.error()));
      co_return EngineHandle(std::move(*engine));
    }
    case EngineKind::MySql: {
      auto engine = co_await open_mysql_connection(std::move(spec), std::move(password));
      if (!engine) co_return fail(std::move(engine.error()));
      co_return EngineHandle(std::move(*engine));
    }
    case EngineKind::Sqlite: {
      // The SQLite opener takes no password, so one given here goes unused.
      auto engine = co_await open_sqlite_connection(std::move(spec));
      if (!engine) co_return fail(std::move(engine.error()));
      co_return EngineHandle(std::move(*engine));
    }
  }
  // Every case above returns, so only a kind outside the enum gets here, with `spec` not yet moved
  // from.
  co_return fail(VeskError::other(fmt::format("{} connections cannot be opened yet", engine_kind_label(spec.engine))));
}

}  // namespace vesk::core
