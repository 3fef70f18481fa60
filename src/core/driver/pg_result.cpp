/*
 * Answers each query by asking libpq about the held result; text comes back as views into that
 * result's memory, with nothing copied.
 */
#include "core/driver/pg_result.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

namespace vesk::core {

PgResult::PgResult(pg_result* result) : result_(result) {}

// Runs when the owning pointer drops a non-null result, and frees the text that earlier views
// point to.
void PgResult::Clear::operator()(pg_result* result) const { PQclear(result); }

int PgResult::columns() const { return PQnfields(result_.get()); }

std::string_view PgResult::column_name(int column) const {
  // libpq gives null for a column number out of range, and a view must not be built from a null
  // pointer alone.
  const char* name = PQfname(result_.get(), column);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

std::uint32_t PgResult::column_type(int column) const { return PQftype(result_.get(), column); }

std::uint32_t PgResult::column_table(int column) const { return PQftable(result_.get(), column); }

int PgResult::column_table_number(int column) const { return PQftablecol(result_.get(), column); }

int PgResult::column_type_modifier(int column) const { return PQfmod(result_.get(), column); }

int PgResult::rows() const { return PQntuples(result_.get()); }

bool PgResult::is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }

// SQL NULL and an empty string both give an empty view; only `is_null` tells them apart.
std::string_view PgResult::value(int row, int column) const {
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::string_view PgResult::command_tag() const {
  const char* tag = PQcmdStatus(result_.get());
  return tag == nullptr ? std::string_view() : std::string_view(tag);
}

std::uint64_t PgResult::affected_rows() const {
  const char* count = PQcmdTuples(result_.get());
  std::uint64_t value = 0;
  // For "UPDATE 2" libpq gives "2", parsed to 2; without a count the text is empty, parsing fails
  // and `value` stays 0.
  if (count != nullptr) std::from_chars(count, count + std::strlen(count), value);
  return value;
}

int PgResult::parameters() const { return PQnparams(result_.get()); }

}  // namespace vesk::core
