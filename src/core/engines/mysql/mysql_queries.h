#pragma once
// Statements the MySQL engine sends for its own purposes, and typed reads of
// their rows by column name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/driver/db_result.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pool.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Runs one statement and keeps every row of its first result set, each
// cell as the bytes the server sent, within the bound of a kept answer. With
// parameters the statement is prepared and each "?" bound as text; without,
// it goes out as plain text, which also serves statements the server cannot
// prepare. With `at_most` (what the statement's LIMIT allows), a row past
// that many is a server's lie: the rows before it come back and the
// statement is cut off with the connection, which is then only fit to be
// closed (as after a reading past the bound).
base::Async<DbResult<MySqlRows>> mysql_fetch_rows(MySqlConnection& connection, std::string sql,
                                                  std::vector<std::optional<std::string>> params = {},
                                                  std::optional<std::size_t> at_most = std::nullopt);

// Every row with each cell as text: strings, enums and blobs (binary ones
// too) as UTF-8 with invalid sequences replaced, NULL and the zero date as
// absent. A value of any other type fails the whole call: the statements
// sent here give every value as text.
base::Async<DbResult<std::vector<std::vector<std::optional<std::string>>>>> mysql_fetch_text_rows(
    MySqlConnection& connection, std::string sql, std::vector<std::string> params,
    std::optional<std::size_t> at_most = std::nullopt);
// The rows of a reading as `mysql_fetch_text_rows` gives them.
DbResult<std::vector<std::vector<std::optional<std::string>>>> mysql_text_rows_of(MySqlRows rows);

// CONNECTION_ID() of the connection: what KILL QUERY names. Read from the
// server once per connection (a proxy between may give the client another
// id in its greeting), then kept on it.
base::Async<DbResult<std::uint64_t>> mysql_connection_id(MySqlConnection& connection);

// The first column of the first row as text; an error when there is none.
base::Async<DbResult<std::string>> mysql_fetch_text(MySqlConnection& connection, std::string sql);

// Reads cells of one row by column name. A column that is missing, NULL
// where a value is required, or of another type than asked is a decoding
// failure: the read gives an empty value and the first failure is kept, for
// `error` to report once the row has been read (through `map_db_error`, as
// an unreadable value).
class MySqlRowReader {
 public:
  MySqlRowReader(const MySqlRows& rows, std::size_t row) : rows_(rows), row_(row) {}

  bool has_column(std::string_view name) const;
  // Text of a string type in a character set other than binary.
  std::string text(std::string_view name);
  std::optional<std::string> optional_text(std::string_view name);
  // An integer value: true unless it is 0.
  bool boolean(std::string_view name);
  // A signed integer column.
  std::optional<std::int64_t> optional_signed(std::string_view name);
  std::int64_t signed_integer(std::string_view name);
  // An unsigned integer column.
  std::optional<std::uint64_t> optional_unsigned(std::string_view name);
  // Any integer column.
  std::optional<std::int64_t> optional_integer(std::string_view name);

  // The first failure, mapped; none when every read succeeded.
  std::optional<VeskError> error();

 private:
  std::optional<std::size_t> find(std::string_view name);
  std::optional<std::int64_t> integer(std::string_view name, int signedness, bool required);
  void failed(DbClientError error);
  const MySqlRows& rows_;
  std::size_t row_;
  std::optional<DbClientError> error_;
};

// A catalog reading: `sql` with each "?" (outside quotes and comments)
// replaced by its parameter as a literal, escaped by the client library for
// the session (NULL for none), sent as one text statement: one round trip
// where a prepared statement takes two. For names of the owner's objects
// only; values of the owner's data stay bound (`mysql_fetch_rows`).
base::Async<DbResult<MySqlRows>> mysql_fetch_catalog_rows(MySqlConnection& connection, std::string sql,
                                                          std::vector<std::optional<std::string>> params);

// `sql` with each "?" (outside quotes and comments) replaced by its
// parameter as a literal escaped for the session, as
// `mysql_fetch_catalog_rows` sends it; none when the counts differ or the
// library cannot escape for the session.
std::optional<std::string> mysql_inline_catalog_params(MySqlConnection& connection, std::string_view sql,
                                                       const std::vector<std::optional<std::string>>& params);

// Runs one text statement that answers with several result sets (MariaDB's
// compound statement, BEGIN NOT ATOMIC ... END) and keeps the rows of each,
// in order, within the bound of a kept answer. The statement's error fails
// the call, whatever came before it.
base::Async<DbResult<std::vector<MySqlRows>>> mysql_fetch_result_sets(MySqlConnection& connection, std::string sql);
// The same into `sets`, which keeps the sets that came before a failure:
// how far the statement got.
base::Async<DbResult<void>> mysql_read_result_sets(MySqlConnection& connection, std::string sql,
                                                   std::vector<MySqlRows>& sets);

// MariaDB's compound statement running `statements` in turn: one text, one
// round trip, each SELECT or SHOW answering with its result set, on a
// connection that never runs several statements from one text.
std::string mysql_compound_statement(const std::vector<std::string>& statements);

// The server could not parse the statement (a compound statement under an
// Oracle sql_mode, or on a server without them).
bool is_mysql_parse_error(const DbClientError& error);

// `sql` with its "?" placeholders replaced by `literals` in order; none
// when the counts differ.
std::optional<std::string> mysql_inline_placeholders(std::string_view sql, const std::vector<std::string>& literals);

// Runs one catalog reading (`mysql_fetch_catalog_rows`) on a connection
// taken from the pool (within the pooled taking's limit) and gives it back
// once every row is read; errors mapped.
base::Async<Result<MySqlRows>> mysql_pooled_rows(std::shared_ptr<Pool<MySqlConnection>> pool, std::string sql,
                                                 std::vector<std::optional<std::string>> params = {});

// The protocol's type codes that carry text or bytes (strings, enums, sets,
// blobs), and those of integers and of dates.
bool is_mysql_string_type(int type);
bool is_mysql_integer_type(int type);
bool is_mysql_date_type(int type);

// A decoding error naming the column and what was wrong with it.
DbClientError mysql_decode_error(std::string_view column, std::string_view problem);

}  // namespace vesk::core
