#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

struct pg_result;

namespace vesk::core {

// One result that libpq handed over: a row in streaming mode, the end of one
// command of a statement text with its description and tag, or a statement
// description. Owns the libpq result; views into it live as long as it does.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* result);

  explicit operator bool() const { return result_ != nullptr; }

  int columns() const;
  std::string_view column_name(int column) const;
  std::uint32_t column_type(int column) const;   // type OID
  std::uint32_t column_table(int column) const;  // table OID, 0 when the column is not a table column
  int column_table_number(int column) const;     // the table column's number, 0 when none
  int column_type_modifier(int column) const;

  int rows() const;
  bool is_null(int row, int column) const;
  std::string_view value(int row, int column) const;

  // The command tag ("SELECT 3", "UPDATE 2"); empty for an empty statement.
  std::string_view command_tag() const;
  // Rows the command affected or returned, 0 when the tag tells none.
  std::uint64_t affected_rows() const;

  int parameters() const;  // of a described statement

  const pg_result* native() const { return result_.get(); }

 private:
  struct Clear {
    void operator()(pg_result* result) const;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

}  // namespace vesk::core
