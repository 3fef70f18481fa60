/*
 * Turns the per-table statement lists of a save into one numbered plan, and failures into the
 * errors the user sees. The statement's position travels in the error detail, so a failure can be
 * traced to its change. Errors that mean a lost connection all pass through
 * row_save_connection_gone, since the save may or may not have been written. The staged key checks
 * compare the key columns named in the edits with the table's current ones.
 */
#include "core/dialect/save_plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/error/db_error_mapping.h"

namespace vesk::core {

// The first statement's `total` stands for its whole table, because one delete can carry many
// changes and counting statements would fall short. With table totals 3 and 2, change 1 of the
// second table becomes change 4 of 5. Empty lists are skipped before front() is read.
std::vector<RowStatement> build_row_save_plan(std::vector<std::vector<RowStatement>> tables) {
  std::uint64_t total = 0;
  for (const auto& statements : tables) {
    if (!statements.empty()) total += statements.front().total;
  }
  std::vector<RowStatement> plan;
  std::uint64_t earlier = 0;
  for (auto& statements : tables) {
    if (statements.empty()) continue;
    const std::uint64_t table_total = statements.front().total;
    for (RowStatement& statement : statements) {
      statement.change += earlier;
      statement.total = total;
      plan.push_back(std::move(statement));
    }
    earlier += table_total;
  }
  return plan;
}

VeskError key_changed_error() { return VeskError(ErrorKind::ReadOnly, std::string(key_changed_text)); }

// Recognised by kind and exact message, so adding words to the message would make this return
// false.
bool is_key_changed_error(const VeskError& error) {
  return error.kind == ErrorKind::ReadOnly && error.message == key_changed_text;
}

std::vector<std::string> key_column_names(std::span<const GridColumn> columns) {
  std::vector<std::string> names;
  for (const GridColumn* column : ordered_key_columns(columns)) names.push_back(column->name);
  return names;
}

bool checks_staged_key(const TableEdits& edits) {
  return !edits.key_columns.empty() && (!edits.updates.empty() || !edits.deletes.empty());
}

bool staged_key_holds(const TableEdits& edits, std::span<const std::string> current) {
  if (!checks_staged_key(edits)) return true;
  // Order counts: a key staged as (a, b) does not hold for a table now keyed (b, a), as the values
  // would pair with the wrong columns.
  return std::ranges::equal(edits.key_columns, current);
}

namespace {

bool connection_dropped(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Unreachable:
    case ErrorKind::Tls:
    case ErrorKind::Lost:
    case ErrorKind::OutcomeUnknown:
      return true;
    default:
      return false;
  }
}

}  // namespace

VeskError row_save_error(VeskError error, const RowStatement& statement) {
  const std::string number = fmt::format("Change {} of {}", statement.change, statement.total);
  // Set before the connection check, so that an unknown outcome still names the change;
  // row_save_connection_gone leaves the detail alone.
  error.detail = error.detail ? number + ": " + *error.detail : number;
  if (connection_dropped(error.kind)) return row_save_connection_gone(std::move(error));
  if (!error.hint && error.kind != ErrorKind::ReadOnly) error.hint = "Nothing was saved.";
  return error;
}

VeskError row_save_connection_gone(VeskError error) {
  error.kind = ErrorKind::OutcomeUnknown;
  error.message = "The connection dropped while saving";
  error.hint = "Reload the table to see whether the changes were saved. Nothing is retried.";
  // The server's words (that it ended the session) stay in the detail; the
  // owner reads first what it means for the save.
  error.server.reset();
  return error;
}

VeskError row_conflict_error(const RowStatement& statement) {
  return std::move(VeskError(ErrorKind::Conflict, "One or more rows changed or were removed")
                       .with_hint("Reload the table and try again. Nothing was saved."))
      .with_detail(fmt::format("Change {} of {}: original values no longer match ({})", statement.change,
                               statement.total, statement.label));
}

Result<void> row_save_db_error(std::expected<void, DbClientError> commit) {
  if (commit) return {};
  VeskError error = map_db_error(std::move(commit.error()));
  // A commit belongs to no single statement, so no change number is added here.
  if (connection_dropped(error.kind)) return fail(row_save_connection_gone(std::move(error)));
  return fail(std::move(error));
}

}  // namespace vesk::core
