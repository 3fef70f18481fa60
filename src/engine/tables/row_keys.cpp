/*
 * Decides how rows are identified and whether a table, column or cell may be edited. Key columns
 * are sorted into positions, and a row's key is the list of its texts at those positions; the
 * draft's maps use that key to find staged rows. Edit refusals come at two levels:
 * `table_read_only_reason` weighs the state of the whole table, and `cell_edit_refusal` looks at
 * one column and value. Functions that take a `TableState` do not lock it, so the caller must hold
 * its mutex.
 */
#include "engine/tables/row_keys.h"

#include <algorithm>

#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_texts.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/engine_state.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_key_column(const TableColumn& column) { return column.pk_ordinal.has_value(); }

bool has_row_key(std::span<const TableColumn> columns) { return std::ranges::any_of(columns, is_key_column); }

// The prefix must be followed by an even number of hex digits. Four digits after it make a marker,
// three do not, and ordinary text that merely starts with the prefix is left alone. The prefix
// with nothing after it also counts, as a value of no bytes.
bool is_binary_marker(const Cell& value) {
  if (!value || !value->starts_with(core::binary_cell_prefix)) return false;
  const std::string_view digits = std::string_view(*value).substr(core::binary_cell_prefix.size());
  return digits.size() % 2 == 0 && std::ranges::all_of(digits, is_hex);
}

// Works out the key positions anew for each call. For many rows of one table, call
// `row_key_positions` once and pass the result to `row_key_at`.
RowKeyResult row_key_of(std::span<const TableColumn> columns, std::span<const Cell> values) {
  if (values.size() != columns.size()) return std::string(row_mismatch_text);
  return row_key_at(row_key_positions(columns), columns.size(), values);
}

// Key order follows the ordinals and not the column order: columns with ordinals 2, none and 1
// give the positions 2, 0. Every key of a table must be built in this order, or lookups in the
// draft would miss.
std::vector<std::size_t> row_key_positions(std::span<const TableColumn> columns) {
  std::vector<std::size_t> keyed;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!is_key_column(columns[i])) continue;
    // Insertion in ordinal order, after its equals: a key has a column or
    // two, and a stable sort would take a buffer for each row.
    auto at = keyed.end();
    while (at != keyed.begin() && *columns[*(at - 1)].pk_ordinal > *columns[i].pk_ordinal) --at;
    keyed.insert(at, i);
  }
  return keyed;
}

RowKeyResult row_key_at(std::span<const std::size_t> positions, std::size_t column_count,
                        std::span<const Cell> values) {
  // The size test guards the indexing below, provided the positions were made from the same
  // columns that `column_count` counts.
  if (values.size() != column_count) return std::string(row_mismatch_text);
  if (positions.empty()) return std::string(no_row_key_text);
  RowKey key;
  key.reserve(positions.size());
  for (const std::size_t i : positions) {
    // Null and binary parts are refused because a key holds plain texts: null has none, and a
    // marker is not the stored value itself. One such part is enough to leave the row without a
    // key.
    if (!values[i]) return std::string("This row has an empty primary key");
    if (is_binary_marker(values[i])) return std::string("This row has a binary primary key, so it is read only");
    key.push_back(*values[i]);
  }
  return key;
}

std::optional<std::string_view> cell_edit_refusal(core::EngineKind engine, const TableColumn& column,
                                                  const Cell& value) {
  // The first match wins, so a generated key column is explained as a key. The binary test looks
  // at the value as well as the column, because a marker can sit in a column not declared binary.
  if (is_key_column(column)) return key_change_text;
  if (column.generated) return generated_text;
  if (core::column_is_binary(engine, column) || is_binary_marker(value)) return binary_text;
  return std::nullopt;
}

GridColumnRecord grid_column_from_column(const TableColumn& column) {
  GridColumnRecord out;
  out.name = column.name;
  out.kind = column.value_class;
  out.type_name = column.data_type;
  out.pk_ordinal = column.pk_ordinal;
  out.nullable = column.nullable;
  out.generated = column.generated;
  out.rowid = column.data_type == "ROWID";
  // These reasons hold for the column in every row and follow the order of `cell_edit_refusal`.
  // The binary refusal is not set here, since it depends on the engine kind and on each value.
  if (is_key_column(column)) {
    out.blocked_why = std::string(key_change_text);
  } else if (column.generated) {
    out.blocked_why = std::string(generated_text);
  }
  return out;
}

// The order sets which reason the user sees: a changed schema outranks everything, and the
// connection's access decides only when the table's own access is Editable.
EditAccess table_read_only_reason(const TableState& state, std::span<const TableColumn> columns) {
  if (state.schema_changed) return EditAccess::read_only(std::string(schema_changed_text));
  if (state.fixed_read_only) return EditAccess::read_only(*state.fixed_read_only);
  // Must come before the key test: an empty column list has no key either, and would be reported
  // as a table without one.
  if (columns.empty()) return EditAccess::unavailable();
  if (!has_row_key(columns)) return EditAccess::read_only(std::string(no_row_key_text));
  if (state.own_access.form != EditAccess::Form::Editable) return state.own_access;
  return state.connection_access;
}

std::string locked_sentence(const std::optional<std::string>& unlock_failure) {
  if (!unlock_failure) return std::string(locked_text);
  return "Editing is locked. Unlocking it failed: " + *unlock_failure;
}

std::optional<std::string> check_table_editable(const TableState& state, std::span<const TableColumn> columns) {
  // A closing table answers as one that is not open, whatever its access says.
  if (state.closing) return std::string(not_open_text);
  EditAccess access = table_read_only_reason(state, columns);
  switch (access.form) {
    case EditAccess::Form::Editable: return std::nullopt;
    case EditAccess::Form::Locked: return locked_sentence(state.unlock_failure);
    case EditAccess::Form::Unavailable: return std::string(unavailable_text);
    case EditAccess::Form::ReadOnly: return std::move(access.reason);
  }
  return std::nullopt;
}

EditTargetResult open_table_for_edit(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                     std::string_view name) {
  auto open = copy_open_table(engine, handle, schema, name);
  if (!open) return std::string(not_open_text);
  // The engine kinds of open handles live in the sessions registry, under a
  // lock of their own taken after the table-view map's is released.
  const std::optional<core::EngineKind> kind = engine.sessions->handle_kind(handle);
  // The table was found but its handle has no engine kind, so this is reported as unavailable and
  // not as not open.
  if (!kind) return std::string(unavailable_text);
  return EditTarget{*kind, std::move(open->columns)};
}

std::vector<std::size_t> changed_columns_of_row(const std::map<RowKey, StagedRow>& updates, const RowKey& key) {
  auto it = updates.find(key);
  if (it == updates.end()) return {};
  return changed_columns_of_row(it->second);
}

// Compares cell by cell, null included. A value past the end of the original counts as changed: an
// original of one cell against two values always lists index 1.
std::vector<std::size_t> changed_columns_of_row(const StagedRow& row) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    if (i >= row.original.size() || row.values[i] != row.original[i]) out.push_back(i);
  }
  return out;
}

}  // namespace vesk::engine
