#include "core/engines/postgres/pg_row_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "core/driver/kept_answer.h"

namespace vesk::core {

namespace {

DbClientError decode_failure(std::string_view column, std::string_view reason) {
  std::string text = fmt::format("error occurred while decoding column \"{}\": {}", column, reason);
  return DbClientError::decode(text, text);
}

}  // namespace

namespace {

// The most rows a bounded reading makes room for before its first: a grid's
// page, without a large bound taking memory for rows that may never come.
constexpr std::size_t rows_reserved_at_most = 4096;

base::Async<DbResult<PgTable>> read_table(PgConnection& connection, std::optional<std::size_t> at_most,
                                          bool one_statement) {
  PgTable table;
  if (at_most) table.rows.reserve(std::min(*at_most, rows_reserved_at_most));
  KeptAnswer kept;
  bool named = false;
  for (;;) {
    // Rows libpq already holds are taken without a wait each.
    std::optional<PgItem> item = connection.buffered_row();
    if (!item) {
      auto next = co_await connection.next();
      if (!next) co_return db_fail(std::move(next.error()));
      item = std::move(*next);
    }
    if (item->kind == PgItemKind::End) co_return table;
    const bool statement_ended = item->kind == PgItemKind::CommandEnd;
    const PgResult& result = item->result;
    // The description comes with every row and with the command's end (an
    // empty answer has only the latter).
    if (!named && result && result.columns() > 0) {
      for (int column = 0; column < result.columns(); ++column) {
        table.columns.emplace_back(result.column_name(column));
      }
      named = true;
    }
    // A row comes alone, or the rows are in the command's end when they
    // came whole (a command that returns none has none there).
    for (int at = 0; at < result.rows(); ++at) {
      // A row past those asked for: the rest is never read, and the
      // connection goes with it.
      if (at_most && table.rows.size() == *at_most) {
        connection.abandon();
        co_return table;
      }
      std::vector<PgCell> row;
      row.reserve(static_cast<std::size_t>(result.columns()));
      std::size_t bytes = 0;
      for (int column = 0; column < result.columns(); ++column) {
        if (result.is_null(at, column)) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(result.value(at, column)));
        }
        bytes += held_bytes(row.back());
      }
      table.rows.push_back(std::move(row));
      if (!kept.keep(bytes)) {
        connection.abandon();
        co_return db_fail(KeptAnswer::too_large());
      }
    }
    if (one_statement && statement_ended) co_return table;
  }
}

}  // namespace

base::Async<DbResult<PgTable>> pg_read_table(PgConnection& connection, std::optional<std::size_t> at_most) {
  co_return co_await read_table(connection, at_most, false);
}

base::Async<DbResult<PgTable>> pg_read_statement_table(PgConnection& connection, std::optional<std::size_t> at_most) {
  co_return co_await read_table(connection, at_most, true);
}

namespace {

base::Async<DbResult<PgTable>> fetch_table_once(PgConnection& connection, std::string sql,
                                                std::vector<std::optional<std::string>> params,
                                                std::optional<std::size_t> at_most) {
  // Rows come one at a time, so that the answer's bound holds while they
  // arrive: libpq would hold a whole result of any size before giving it.
  if (auto sent = co_await connection.send_query_params(std::move(sql), std::move(params)); !sent) {
    co_return db_fail(std::move(sent.error()));
  }
  co_return co_await pg_read_table(connection, at_most);
}

// Functions such as pg_get_constraintdef and format_type read the server's
// catalog cache rather than the statement's snapshot, so an object another
// session drops while the statement runs fails the whole statement with
// "cache lookup failed" (XX000), on any busy server.
bool object_dropped_meanwhile(const DbClientError& error) {
  return error.error_class == DbErrorClass::Database && error.engine == EngineKind::Postgres &&
         error.code == "XX000" && error.message.starts_with("cache lookup failed");
}

}  // namespace

base::Async<DbResult<PgTable>> pg_fetch_table(PgConnection& connection, std::string sql,
                                              std::vector<std::optional<std::string>> params,
                                              std::optional<std::size_t> at_most) {
  for (int read = 1;; ++read) {
    auto table = co_await fetch_table_once(connection, sql, params, at_most);
    if (table || read == pg_reads_while_objects_vanish || !pg_worth_reading_again(table.error(), connection)) {
      co_return table;
    }
  }
}

base::Async<DbResult<std::vector<PgTable>>> pg_read_statement_tables(PgConnection& connection, std::size_t count) {
  std::vector<PgTable> tables;
  tables.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto table = co_await pg_read_statement_table(connection);
    if (!table) co_return db_fail(std::move(table.error()));
    tables.push_back(std::move(*table));
  }
  if (auto ended = co_await connection.discard_rest(); !ended) co_return db_fail(std::move(ended.error()));
  co_return tables;
}

base::Async<DbResult<std::vector<PgTable>>> pg_fetch_tables(PgConnection& connection,
                                                            std::vector<PgPipelinedStatement> statements) {
  for (int read = 1;; ++read) {
    auto sent = co_await connection.send_pipeline(statements);
    if (!sent) co_return db_fail(std::move(sent.error()));
    auto tables = co_await pg_read_statement_tables(connection, statements.size());
    if (tables || read == pg_reads_while_objects_vanish || !pg_worth_reading_again(tables.error(), connection)) {
      co_return tables;
    }
  }
}

bool pg_worth_reading_again(const DbClientError& error, const PgConnection& connection) {
  // Outside a transaction the failed statement left nothing behind, and the
  // object that vanished is no longer seen by the next one.
  return object_dropped_meanwhile(error) && PQtransactionStatus(connection.native()) == PQTRANS_IDLE;
}

std::vector<std::optional<std::string>> pg_table_params(const TableRef& table) {
  return {table.schema, table.name};
}

std::optional<std::vector<std::optional<std::string>>> decode_pg_text_array(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::vector<std::optional<std::string>> out;
  const std::string_view body = text.substr(1, text.size() - 2);
  if (body.empty()) return out;
  std::size_t at = 0;
  for (;;) {
    std::string element;
    bool quoted = false;
    if (at < body.size() && body[at] == '"') {
      quoted = true;
      ++at;
      for (;;) {
        if (at >= body.size()) return std::nullopt;
        const char c = body[at++];
        if (c == '"') break;
        if (c == '\\') {
          if (at >= body.size()) return std::nullopt;
          element.push_back(body[at++]);
        } else {
          element.push_back(c);
        }
      }
    } else {
      while (at < body.size() && body[at] != ',') {
        const char c = body[at++];
        // A nested array or a stray quote: not a flat text array.
        if (c == '{' || c == '}' || c == '"') return std::nullopt;
        if (c == '\\') {
          if (at >= body.size()) return std::nullopt;
          element.push_back(body[at++]);
        } else {
          element.push_back(c);
        }
      }
    }
    if (!quoted && element == "NULL") {
      out.emplace_back();
    } else {
      out.emplace_back(std::move(element));
    }
    if (at == body.size()) return out;
    if (body[at] != ',') return std::nullopt;
    ++at;
  }
}

DbResult<const PgCell*> PgRowReader::cell(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == name) {
      if (i >= row_.size()) break;
      return &row_[i];
    }
  }
  std::string text = fmt::format("no column found for name: {}", name);
  return db_fail(DbClientError::decode(text, text));
}

DbResult<std::optional<std::string>> PgRowReader::optional_text(std::string_view name) const {
  auto found = cell(name);
  if (!found) return db_fail(std::move(found.error()));
  return **found;
}

DbResult<std::string> PgRowReader::text(std::string_view name) const {
  auto value = optional_text(name);
  if (!value) return db_fail(std::move(value.error()));
  if (!*value) return db_fail(decode_failure(name, "unexpected null; try decoding as an `Option`"));
  return std::move(**value);
}

DbResult<bool> PgRowReader::boolean(std::string_view name) const {
  auto value = text(name);
  if (!value) return db_fail(std::move(value.error()));
  if (*value == "t") return true;
  if (*value == "f") return false;
  return db_fail(decode_failure(name, fmt::format("not a boolean: {:?}", *value)));
}

namespace {

template <class Int>
DbResult<Int> read_int(std::string_view name, std::string_view value) {
  Int out = 0;
  const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (status != std::errc() || end != value.data() + value.size()) {
    return db_fail(decode_failure(name, fmt::format("not an integer of {} bits: {:?}",
                                                    std::numeric_limits<Int>::digits + 1, value)));
  }
  return out;
}

}  // namespace

DbResult<std::int64_t> PgRowReader::int64(std::string_view name) const {
  auto value = text(name);
  if (!value) return db_fail(std::move(value.error()));
  return read_int<std::int64_t>(name, *value);
}

DbResult<std::optional<std::int64_t>> PgRowReader::optional_int64(std::string_view name) const {
  auto value = optional_text(name);
  if (!value) return db_fail(std::move(value.error()));
  if (!*value) return std::optional<std::int64_t>();
  auto read = read_int<std::int64_t>(name, **value);
  if (!read) return db_fail(std::move(read.error()));
  return std::optional<std::int64_t>(*read);
}

DbResult<std::optional<std::int32_t>> PgRowReader::optional_int32(std::string_view name) const {
  auto value = optional_text(name);
  if (!value) return db_fail(std::move(value.error()));
  if (!*value) return std::optional<std::int32_t>();
  auto read = read_int<std::int32_t>(name, **value);
  if (!read) return db_fail(std::move(read.error()));
  return std::optional<std::int32_t>(*read);
}

DbResult<std::vector<std::string>> PgRowReader::text_array(std::string_view name) const {
  auto value = text(name);
  if (!value) return db_fail(std::move(value.error()));
  auto elements = decode_pg_text_array(*value);
  if (!elements) return db_fail(decode_failure(name, fmt::format("not a text array: {:?}", *value)));
  std::vector<std::string> out;
  out.reserve(elements->size());
  for (auto& element : *elements) {
    if (!element) return db_fail(decode_failure(name, "unexpected null element in the array"));
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace vesk::core
