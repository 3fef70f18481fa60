#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/result_text_settings.h"
#include "core/sql/statement_class.h"

namespace vesk::core {

// Where a result column comes from, when the server names a table column.
struct ColumnSource {
  std::string schema;
  std::string table;
  std::string column;

  friend bool operator==(const ColumnSource&, const ColumnSource&) = default;
};

struct ResultColumn {
  std::string name;
  std::string type_name;  // the client's type name; "?" until resolved
  std::optional<ColumnSource> source;
  bool read_only_source = false;  // meaningful only with a source

  friend bool operator==(const ResultColumn&, const ResultColumn&) = default;
};

// A cell of a statement's result: absent for SQL NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

struct ResultSet {
  std::vector<ResultColumn> columns;
  std::vector<Row> rows;
  bool truncated = false;  // the row cap stopped the reading
  // The session's text settings as the rows were read; none when unknown.
  std::optional<ResultTextSettings> text_settings;

  friend bool operator==(const ResultSet&, const ResultSet&) = default;
};

struct RowsOutcome {
  std::vector<ResultColumn> columns;
  std::vector<Row> rows;
  bool truncated = false;
  // The session's text settings as the rows were read; none when unknown.
  std::optional<ResultTextSettings> text_settings;

  friend bool operator==(const RowsOutcome&, const RowsOutcome&) = default;
};

struct AffectedOutcome {
  std::string verb;  // the write verb the classification found, e.g. "UPDATE"
  std::uint64_t count = 0;

  friend bool operator==(const AffectedOutcome&, const AffectedOutcome&) = default;
};

struct DoneOutcome {
  std::string label;

  friend bool operator==(const DoneOutcome&, const DoneOutcome&) = default;
};

// The result of one statement on a run connection.
struct StatementOutcome {
  std::variant<RowsOutcome, AffectedOutcome, DoneOutcome> result;
  // Later result sets of the same statement text, in the order the server sent them.
  std::vector<ResultSet> extra_results;

  friend bool operator==(const StatementOutcome&, const StatementOutcome&) = default;
};

enum class TransactionState : std::uint8_t {
  NoTransaction = 0,
  InTransaction = 1,
  FailedTransaction = 2,  // an aborted transaction is open
  Unknown = 3,
};

// What a run connection collected while one statement's answer streamed in.
struct CollectedStatement {
  ResultSet first;                     // the rows before the first statement result
  std::vector<ResultSet> extra_results;  // later result sets that held rows, in arrival order
  std::uint64_t first_count = 0;       // changed rows of the first statement result
  // The columns found by describing the statement without running it; absent
  // when it was not described.
  std::optional<std::vector<ResultColumn>> described;
  StatementClass statement_class;
  std::string label;
};

// The one way a statement's outcome is built from what was collected, the
// same on every engine: rows when there are rows (or a read's columns),
// otherwise the changed-row count of a data change, otherwise the label.
StatementOutcome assemble_statement_outcome(CollectedStatement pieces);

}  // namespace vesk::core
