/*
 * Runs statements on a MySQL or MariaDB connection, keeps their answers in memory up to a size
 * limit and reads typed values out of them. Statements without values go as text and the others
 * with bound parameters, but catalog reads first try to write their values into the text. Pooled
 * reads borrow a connection and turn driver errors into application errors. An answer given up
 * half-way abandons its connection, as unread rows still wait on it. The row reader remembers its
 * first error, so a caller reads all the fields it needs and then asks once.
 */
#include "core/engines/mysql/mysql_queries.h"

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "core/driver/kept_answer.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

// TEXT and BLOB columns share their type codes; the character set is what separates them when text
// is read.
constexpr unsigned binary_charset = 63;

// Copies a row out of the connection's buffer into `rows`; false once the
// answer holds more than `kept` allows.
bool keep_row(std::vector<std::vector<std::optional<std::string>>>& rows,
              const std::vector<std::optional<std::string_view>>& cells, KeptAnswer& kept) {
  // The row is added before its size is judged, so on false `rows` already holds the row that went
  // over the limit, and callers discard the answer.
  auto& row = rows.emplace_back();
  row.reserve(cells.size());
  std::size_t bytes = 0;
  for (const auto& cell : cells) {
    row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
    bytes += held_bytes(row.back());
  }
  return kept.keep(bytes);
}

}  // namespace

// The BLOB codes belong here because TEXT columns are reported under them. True therefore does not
// mean readable text: a caller that must refuse bytes has to check the column's character set as
// well.
bool is_mysql_string_type(int type) {
  switch (type) {
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
      return true;
    default:
      return false;
  }
}

// DECIMAL, BIT and YEAR have codes of their own and are not counted as integers here.
bool is_mysql_integer_type(int type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
      return true;
    default:
      return false;
  }
}

bool is_mysql_date_type(int type) {
  return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_DATETIME || type == MYSQL_TYPE_TIMESTAMP;
}

DbClientError mysql_decode_error(std::string_view column, std::string_view problem) {
  std::string text = fmt::format("column \"{}\": {}", column, problem);
  return DbClientError::decode(text, "error occurred while decoding " + text);
}

base::Async<DbResult<MySqlRows>> mysql_fetch_rows(MySqlConnection& connection, std::string sql,
                                                  std::vector<std::optional<std::string>> params,
                                                  std::optional<std::size_t> at_most) {
  if (!params.empty()) co_return co_await connection.query_params(std::move(sql), std::move(params), at_most);
  if (auto sent = co_await connection.send_query(std::move(sql)); !sent) co_return db_fail(std::move(sent.error()));
  MySqlRows rows;
  KeptAnswer kept;
  bool first_done = false;
  for (;;) {
    auto item = co_await connection.next();
    if (!item) co_return db_fail(std::move(item.error()));
    if (item->kind == MySqlItemKind::End) co_return rows;
    // Only the first result is kept. Later ones, such as those of a CALL, are still read up to the
    // end, so that the connection is ready for its next statement.
    if (first_done) continue;
    if (item->kind == MySqlItemKind::CommandEnd) {
      // A result without rows never reaches the row branch below, so its columns are taken here;
      // otherwise an empty table would seem to have none.
      if (item->has_rows && rows.columns.empty()) rows.columns = connection.columns();
      if (!item->has_rows) rows.affected_rows = item->affected_rows;
      first_done = true;
      continue;
    }
    if (rows.columns.empty()) rows.columns = connection.columns();
    // The rest of the answer is never read: the connection goes with it.
    if (at_most && rows.rows.size() == *at_most) {
      // Reached only when a row beyond the limit arrives. With at_most 2, an answer of two rows
      // runs to its end and the connection stays usable, while a third row gives it up.
      connection.abandon();
      co_return rows;
    }
    if (!keep_row(rows.rows, item->cells, kept)) {
      connection.abandon();
      co_return db_fail(KeptAnswer::too_large());
    }
  }
}

base::Async<DbResult<std::vector<std::vector<std::optional<std::string>>>>> mysql_fetch_text_rows(
    MySqlConnection& connection, std::string sql, std::vector<std::string> params,
    std::optional<std::size_t> at_most) {
  std::vector<std::optional<std::string>> bound(params.begin(), params.end());
  auto rows = co_await mysql_fetch_rows(connection, std::move(sql), std::move(bound), at_most);
  if (!rows) co_return db_fail(std::move(rows.error()));
  co_return mysql_text_rows_of(std::move(*rows));
}

// Gives the cells as valid UTF-8 text. Dates are looked at before the type check, so that
// 0000-00-00 becomes NULL instead of a type error. Any other date, and a number, fails the whole
// answer, so a query read this way must cast such columns to text.
DbResult<std::vector<std::vector<std::optional<std::string>>>> mysql_text_rows_of(MySqlRows rows) {
  for (auto& row : rows.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (!row[i]) continue;
      const MySqlColumn& column = rows.columns[i];
      // The binary protocol writes a zero date as this text.
      if (is_mysql_date_type(column.type) && (row[i]->empty() || row[i]->starts_with("0000-00-00"))) {
        row[i].reset();
        continue;
      }
      if (!is_mysql_string_type(column.type)) {
        return db_fail(mysql_decode_error(
            column.name, fmt::format("mismatched types; a text value cannot be read from type {}", column.type)));
      }
      *row[i] = base::to_valid_utf8(*row[i]);
    }
  }
  return std::move(rows.rows);
}

// Gives the first cell of the first row, whatever its type, and ignores the rest. No row and a
// NULL are both errors, so a success always carries a value.
base::Async<DbResult<std::string>> mysql_fetch_text(MySqlConnection& connection, std::string sql) {
  auto rows = co_await mysql_fetch_rows(connection, std::move(sql));
  if (!rows) co_return db_fail(std::move(rows.error()));
  if (rows->rows.empty() || rows->rows.front().empty()) {
    co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "no rows returned by a query that expected one"));
  }
  if (!rows->rows.front().front()) co_return db_fail(mysql_decode_error("0", "unexpected null"));
  co_return std::move(*rows->rows.front().front());
}

base::Async<DbResult<std::uint64_t>> mysql_connection_id(MySqlConnection& connection) {
  // The id is asked of the server once and then kept on the connection, which saves later callers
  // a round trip.
  if (auto kept = connection.kept_session_id()) co_return *kept;
  auto text = co_await mysql_fetch_text(connection, "SELECT CONNECTION_ID()");
  if (!text) co_return db_fail(std::move(text.error()));
  std::uint64_t id = 0;
  const auto [end, status] = std::from_chars(text->data(), text->data() + text->size(), id);
  // from_chars stops quietly at the first character that is no digit, so 12a would read as 12 if
  // the end were not compared too.
  if (status != std::errc() || end != text->data() + text->size()) {
    co_return db_fail(mysql_decode_error("CONNECTION_ID()", "not an unsigned integer: " + *text));
  }
  connection.keep_session_id(id);
  co_return id;
}

// Puts literals in place of the ? marks, leaving quoted text and comments as they are. With the
// one literal 5, `a = ? AND b = '?'` becomes `a = 5 AND b = '?'`. The literals must already be
// quoted and escaped, and their number must equal the number of marks, or nothing is returned.
std::optional<std::string> mysql_inline_placeholders(std::string_view sql, const std::vector<std::string>& literals) {
  std::string out;
  out.reserve(sql.size() + 64);
  std::size_t next = 0;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      out.push_back(c);
      // The character after a backslash is copied unseen, so `'it\'s ?'` stays one string.
      // Backtick names have no such escape. A doubled quote needs no case of its own: it closes
      // the string and opens it again at once.
      if (c == '\\' && quote != '`' && i + 1 < sql.size()) {
        out.push_back(sql[++i]);
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '-' && sql.substr(i).starts_with("-- ")) {
      // The space belongs to the test because `5--1` is arithmetic in MySQL, not a comment.
      const std::size_t end = sql.find('\n', i);
      const std::size_t stop = end == std::string_view::npos ? sql.size() : end;
      out.append(sql.substr(i, stop - i));
      // One short of the stop, because the loop's own step then lands on the line break, or on the
      // end of the text.
      i = stop - 1;
      continue;
    } else if (c == '/' && sql.substr(i).starts_with("/*")) {
      const std::size_t end = sql.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 2;
      out.append(sql.substr(i, stop - i));
      i = stop - 1;
      continue;
    } else if (c == '?') {
      if (next == literals.size()) return std::nullopt;
      // The literal goes straight to the output and is not scanned again, so a ? or a quote inside
      // a value cannot shift the marks after it.
      out += literals[next++];
      continue;
    }
    out.push_back(c);
  }
  if (next != literals.size()) return std::nullopt;
  return out;
}

// Writes the values as literals for this connection. No result means the caller must bind them
// instead: the connection has no native handle, the library refused to escape a value, or the
// marks and values differ in number.
std::optional<std::string> mysql_inline_catalog_params(MySqlConnection& connection, std::string_view sql,
                                                       const std::vector<std::optional<std::string>>& params) {
  MYSQL* native = connection.native();
  if (native == nullptr) return std::nullopt;
  std::vector<std::string> literals;
  literals.reserve(params.size());
  for (const auto& param : params) {
    if (!param) {
      literals.emplace_back("NULL");
      continue;
    }
    // The library escapes for the session's character set and for its
    // backslash rule (NO_BACKSLASH_ESCAPES doubles quotes instead).
    std::string escaped(param->size() * 2 + 1, '\0');
    // The buffer allows two bytes for each one plus the closing zero: a value of 3 bytes gets 7.
    const unsigned long length = mysql_real_escape_string(native, escaped.data(), param->data(), param->size());
    // Tested before the resize, which would otherwise take the failure value for a huge length.
    if (length == static_cast<unsigned long>(-1)) return std::nullopt;
    escaped.resize(length);
    literals.push_back("'" + escaped + "'");
  }
  return mysql_inline_placeholders(sql, literals);
}

base::Async<DbResult<MySqlRows>> mysql_fetch_catalog_rows(MySqlConnection& connection, std::string sql,
                                                          std::vector<std::optional<std::string>> params) {
  if (params.empty()) co_return co_await mysql_fetch_rows(connection, std::move(sql));
  std::optional<std::string> text = mysql_inline_catalog_params(connection, sql, params);
  // The statement and its values are still whole here, since the attempt above only read them.
  if (!text) co_return co_await mysql_fetch_rows(connection, std::move(sql), std::move(params));
  co_return co_await mysql_fetch_rows(connection, std::move(*text), {});
}

// BEGIN NOT ATOMIC is MariaDB's form of a block outside a stored routine. The statements SELECT 1
// and SELECT 2 become a block with `SELECT 1;` and `SELECT 2;` on their own lines before END, so
// they must come without a closing semicolon.
std::string mysql_compound_statement(const std::vector<std::string>& statements) {
  std::string text = "BEGIN NOT ATOMIC\n";
  for (const std::string& statement : statements) text += statement + ";\n";
  return text + "END";
}

bool is_mysql_parse_error(const DbClientError& error) {
  constexpr std::uint16_t parse_error = 1064;
  return error.error_class == DbErrorClass::Database && error.mysql_number == parse_error;
}

// Appends one entry to `sets` for each result set, empty ones included. After a failure the sets
// read so far stay there, the last perhaps incomplete.
base::Async<DbResult<void>> mysql_read_result_sets(MySqlConnection& connection, std::string sql,
                                                   std::vector<MySqlRows>& sets) {
  if (auto sent = co_await connection.send_query(std::move(sql)); !sent) co_return db_fail(std::move(sent.error()));
  // One allowance covers all the sets together, not each set by itself.
  KeptAnswer kept;
  bool in_set = false;
  for (;;) {
    auto item = co_await connection.next();
    if (!item) co_return db_fail(std::move(item.error()));
    if (item->kind == MySqlItemKind::End) co_return DbResult<void>();
    if (item->kind == MySqlItemKind::CommandEnd) {
      // An empty result set ends without a row; the compound statement's
      // own end carries none.
      if (item->has_rows && !in_set) sets.push_back(MySqlRows{connection.columns(), {}, 0});
      in_set = false;
      continue;
    }
    // The first row opens its set and later rows join it until the set's end clears the flag.
    if (!in_set) {
      sets.push_back(MySqlRows{connection.columns(), {}, 0});
      in_set = true;
    }
    if (!keep_row(sets.back().rows, item->cells, kept)) {
      connection.abandon();
      co_return db_fail(KeptAnswer::too_large());
    }
  }
}

base::Async<DbResult<std::vector<MySqlRows>>> mysql_fetch_result_sets(MySqlConnection& connection, std::string sql) {
  std::vector<MySqlRows> sets;
  // Sets gathered before a failure are dropped here; a caller that wants them uses
  // mysql_read_result_sets directly.
  if (auto read = co_await mysql_read_result_sets(connection, std::move(sql), sets); !read) {
    co_return db_fail(std::move(read.error()));
  }
  co_return sets;
}

// The connection is held only while the rows are fetched. They are returned as copies, so they
// stay valid after it is released.
base::Async<Result<MySqlRows>> mysql_pooled_rows(std::shared_ptr<Pool<MySqlConnection>> pool, std::string sql,
                                                 std::vector<std::optional<std::string>> params) {
  auto pooled = co_await timed_query_mysql(std::move(pool));
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto rows = co_await mysql_fetch_catalog_rows(**pooled, std::move(sql), std::move(params));
  if (!rows) co_return fail(map_db_error(std::move(rows.error())));
  co_return std::move(*rows);
}

void MySqlRowReader::failed(DbClientError error) {
  // The first error wins, because later ones may only follow from it.
  if (!error_) error_ = std::move(error);
}

std::optional<VeskError> MySqlRowReader::error() {
  if (!error_) return std::nullopt;
  // Asking takes the error out, so a second call finds none unless another read has failed since.
  return map_db_error(std::exchange(error_, std::nullopt).value());
}

// Names are compared exactly, case included, and the first match wins. A missing column is
// recorded as an error.
std::optional<std::size_t> MySqlRowReader::find(std::string_view name) {
  for (std::size_t i = 0; i < rows_.columns.size(); ++i) {
    if (rows_.columns[i].name == name) return i;
  }
  failed(DbClientError::of_class(DbErrorClass::Other, fmt::format("no column found for name: {}", name)));
  return std::nullopt;
}

// Unlike find, this records no error, so a caller can test for a column that only some answers
// have.
bool MySqlRowReader::has_column(std::string_view name) const {
  return std::any_of(rows_.columns.begin(), rows_.columns.end(),
                     [name](const MySqlColumn& column) { return column.name == name; });
}

std::optional<std::string> MySqlRowReader::optional_text(std::string_view name) {
  const auto at = find(name);
  if (!at) return std::nullopt;
  const MySqlColumn& column = rows_.columns[*at];
  const auto& cell = rows_.rows[row_][*at];
  // NULL passes before the type is checked, so it gives no error even in a column that is not
  // text.
  if (!cell) return std::nullopt;
  if (!is_mysql_string_type(column.type) || column.charset == binary_charset) {
    failed(mysql_decode_error(name, fmt::format("mismatched types; a text value cannot be read from type {}",
                                                column.type)));
    return std::nullopt;
  }
  return cell;
}

std::string MySqlRowReader::text(std::string_view name) {
  const auto at = find(name);
  if (!at) return {};
  // NULL is an error here, not empty text. The empty string returned on failure looks like a real
  // empty value until error() is asked.
  if (!rows_.rows[row_][*at]) {
    failed(mysql_decode_error(name, "unexpected null; try decoding as an Option"));
    return {};
  }
  return optional_text(name).value_or(std::string());
}

// `signedness`: 1 signed only, -1 unsigned only, 0 either.
std::optional<std::int64_t> MySqlRowReader::integer(std::string_view name, int signedness, bool required) {
  const auto at = find(name);
  if (!at) return std::nullopt;
  const MySqlColumn& column = rows_.columns[*at];
  const bool is_unsigned = (column.flags & UNSIGNED_FLAG) != 0;
  // The column's declared sign decides, not the value: an unsigned 5 is refused where only signed
  // is accepted.
  if (!is_mysql_integer_type(column.type) || (signedness > 0 && is_unsigned) || (signedness < 0 && !is_unsigned)) {
    failed(mysql_decode_error(name, fmt::format("mismatched types; an integer cannot be read from type {}",
                                                column.type)));
    return std::nullopt;
  }
  const auto& cell = rows_.rows[row_][*at];
  if (!cell) {
    if (required) failed(mysql_decode_error(name, "unexpected null; try decoding as an Option"));
    return std::nullopt;
  }
  std::int64_t value = 0;
  const char* first = cell->data();
  const char* last = cell->data() + cell->size();
  bool read = false;
  if (is_unsigned) {
    std::uint64_t unsigned_value = 0;
    const auto [end, status] = std::from_chars(first, last, unsigned_value);
    read = status == std::errc() && end == last;
    // A value above the signed range wraps to a negative one, which optional_unsigned turns back:
    // 18446744073709551615 is carried as -1 and restored by its cast.
    value = static_cast<std::int64_t>(unsigned_value);
  } else {
    const auto [end, status] = std::from_chars(first, last, value);
    read = status == std::errc() && end == last;
  }
  if (!read) {
    failed(mysql_decode_error(name, "not an integer: " + *cell));
    return std::nullopt;
  }
  return value;
}

// NULL and unreadable values give false and leave an error behind, so false alone does not prove a
// stored zero.
bool MySqlRowReader::boolean(std::string_view name) { return integer(name, 0, true).value_or(0) != 0; }

std::optional<std::int64_t> MySqlRowReader::optional_signed(std::string_view name) { return integer(name, 1, false); }

// Failure gives 0, to be told from a stored 0 only through error().
std::int64_t MySqlRowReader::signed_integer(std::string_view name) { return integer(name, 1, true).value_or(0); }

std::optional<std::uint64_t> MySqlRowReader::optional_unsigned(std::string_view name) {
  const auto value = integer(name, -1, false);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

std::optional<std::int64_t> MySqlRowReader::optional_integer(std::string_view name) {
  return integer(name, 0, false);
}

}  // namespace vesk::core
