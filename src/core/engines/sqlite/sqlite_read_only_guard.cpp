#include "core/engines/sqlite/sqlite_read_only_guard.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/sql/read_only_verb_rules.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

// SQLite calls the authorizer on the thread that prepares the statement,
// which is the thread that then reads the denial.
thread_local std::optional<ReadOnlyIssue> denial;

// Pragmas that change the file or the connection although no value is given.
constexpr std::string_view acting_pragmas[] = {"optimize", "incremental_vacuum", "wal_checkpoint", "shrink_memory"};

int deny(std::string text, ReadOnlyIssueKind kind) {
  if (!denial) denial = ReadOnlyIssue{std::move(text), 1, kind};
  return SQLITE_DENY;
}

int read_only_authorizer(void*, int action, const char* third, const char* fourth, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
      return deny("ATTACH", ReadOnlyIssueKind::NotARead);
    case SQLITE_DETACH:
      return deny("DETACH", ReadOnlyIssueKind::NotARead);
    case SQLITE_PRAGMA: {
      // The name, and the value or argument when one is given; a pragma_*
      // table function arrives here as its pragma with its argument.
      std::string name = ascii_lower(third == nullptr ? "" : third);
      const bool sets = fourth != nullptr ? !sqlite_pragma_reads_argument(name)
                                          : std::ranges::find(acting_pragmas, name) != std::end(acting_pragmas);
      if (sets) return deny(std::move(name), ReadOnlyIssueKind::PragmaChange);
      return SQLITE_OK;
    }
    case SQLITE_FUNCTION: {
      const std::string name = ascii_lower(fourth == nullptr ? "" : fourth);
      if (std::ranges::find(side_effect_functions, name) != side_effect_functions.end()) {
        return deny(ascii_upper(name), ReadOnlyIssueKind::SideEffectFunction);
      }
      return SQLITE_OK;
    }
    default:
      return SQLITE_OK;
  }
}

}  // namespace

void guard_read_only(sqlite3* db) { sqlite3_set_authorizer(db, &read_only_authorizer, nullptr); }

base::Async<DbResult<void>> guard_read_only_on(SqliteConnection& connection) {
  std::function<DbResult<void>(sqlite3*)> call = [](sqlite3* db) -> DbResult<void> {
    guard_read_only(db);
    return DbResult<void>();
  };
  return connection.with_handle(std::move(call));
}

base::Async<DbResult<SqliteConnection>> open_guarded_when_read_only(SqliteConnectOptions options) {
  const bool read_only = options.read_only;
  auto opened = co_await SqliteConnection::open(std::move(options));
  if (!opened || !read_only) co_return std::move(opened);
  if (auto guarded = co_await guard_read_only_on(*opened); !guarded) co_return db_fail(std::move(guarded.error()));
  co_return std::move(opened);
}

std::optional<ReadOnlyIssue> take_read_only_denial() { return std::exchange(denial, std::nullopt); }

}  // namespace vesk::core
