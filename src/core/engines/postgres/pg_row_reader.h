#pragma once
// Catalog rows read by column name, with the text protocol's values turned
// into the types the catalog readers need. A value that does not read as the
// wanted type is a decoding error, mapped by the caller like every driver
// error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/driver/db_result.h"
#include "core/driver/pg_connection.h"
#include "core/engines/postgres/pg_queries.h"

namespace vesk::core {

// Every row of one statement with the names of its columns.
struct PgTable {
  std::vector<std::string> columns;
  PgRows rows;
};

// Every row of one statement, within the bound of a kept answer (past it
// the call fails and the connection is abandoned). Reads the statement
// again while its error says a catalog object it looked at was dropped as
// it ran. With `at_most` (what the statement's LIMIT allows), a row past
// that many is a server's lie: the rows before it come back and the
// connection is abandoned with the rest of the answer unread.
base::Async<DbResult<PgTable>> pg_fetch_table(PgConnection& connection, std::string sql,
                                              std::vector<std::optional<std::string>> params = {},
                                              std::optional<std::size_t> at_most = std::nullopt);

// The rest of an answer, its rows one at a time or whole, kept as
// `pg_fetch_table` keeps them.
base::Async<DbResult<PgTable>> pg_read_table(PgConnection& connection,
                                             std::optional<std::size_t> at_most = std::nullopt);

// The same for the next statement of a pipelined answer (`send_pipeline`):
// its rows up to its own end, the answers after it left to be read.
base::Async<DbResult<PgTable>> pg_read_statement_table(PgConnection& connection,
                                                       std::optional<std::size_t> at_most = std::nullopt);

// The rows of the next `count` statements of a pipelined answer, each as
// `pg_read_statement_table` reads it, and the answer's end.
base::Async<DbResult<std::vector<PgTable>>> pg_read_statement_tables(PgConnection& connection, std::size_t count);

// Each statement's rows as `pg_fetch_table` reads one, all sent in one
// pipeline: one round trip. A failure of any is the call's; the pipeline
// is read again as `pg_fetch_table` reads a statement again.
base::Async<DbResult<std::vector<PgTable>>> pg_fetch_tables(PgConnection& connection,
                                                            std::vector<PgPipelinedStatement> statements);

// Enough for a drop that raced one read; a server that keeps failing so is
// reported.
inline constexpr int pg_reads_while_objects_vanish = 3;

// Whether the statement that failed so may simply run again: a catalog
// object it looked at was dropped as it ran, and no transaction holds the
// failure.
bool pg_worth_reading_again(const DbClientError& error, const PgConnection& connection);

// $1 the schema, $2 the table: the parameters of most catalog lookups.
std::vector<std::optional<std::string>> pg_table_params(const TableRef& table);

// The elements of an array's text form ("{a,\"b c\",NULL}"), NULL absent; none
// when the text is no one-dimensional array.
std::optional<std::vector<std::optional<std::string>>> decode_pg_text_array(std::string_view text);

class PgRowReader {
 public:
  PgRowReader(const std::vector<std::string>& columns, const std::vector<PgCell>& row)
      : columns_(columns), row_(row) {}

  DbResult<std::optional<std::string>> optional_text(std::string_view name) const;
  DbResult<std::string> text(std::string_view name) const;
  DbResult<bool> boolean(std::string_view name) const;
  DbResult<std::int64_t> int64(std::string_view name) const;
  DbResult<std::optional<std::int64_t>> optional_int64(std::string_view name) const;
  DbResult<std::optional<std::int32_t>> optional_int32(std::string_view name) const;
  // A text array without NULL elements.
  DbResult<std::vector<std::string>> text_array(std::string_view name) const;

 private:
  DbResult<const PgCell*> cell(std::string_view name) const;
  const std::vector<std::string>& columns_;
  const std::vector<PgCell>& row_;
};

// Reads many columns of one row and keeps the first failure, for readers
// that fill a whole record before they look at the outcome: a failed read
// gives an empty value, and `error` tells whether any failed.
class PgFields {
 public:
  PgFields(const std::vector<std::string>& columns, const std::vector<PgCell>& row) : row_(columns, row) {}
  explicit PgFields(const PgRowReader& row) : row_(row) {}

  std::optional<std::string> optional_text(std::string_view name) { return keep(row_.optional_text(name)); }
  std::string text(std::string_view name) { return keep(row_.text(name)); }
  bool boolean(std::string_view name) { return keep(row_.boolean(name)); }
  std::int64_t int64(std::string_view name) { return keep(row_.int64(name)); }
  std::optional<std::int32_t> optional_int32(std::string_view name) { return keep(row_.optional_int32(name)); }
  std::vector<std::string> text_array(std::string_view name) { return keep(row_.text_array(name)); }
  const PgRowReader& reader() const { return row_; }

  template <class T>
  T keep(DbResult<T> read) {
    if (read) return std::move(*read);
    if (!error) error = std::move(read.error());
    return T{};
  }

  std::optional<DbClientError> error;

 private:
  PgRowReader row_;
};

}  // namespace vesk::core
