#pragma once
// Checks of the values typed into grid cells or imported, before any SQL is
// written: each refusal names the column in one plain sentence, and values
// are normalised so that the statement never depends on how a number or a
// yes/no word was spelt.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/catalog/value_class.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// One value for one column; an absent value is SQL NULL.
struct CellEdit {
  std::string column;
  std::optional<std::string> value;

  friend bool operator==(const CellEdit&, const CellEdit&) = default;
};

struct TypedCellValue {
  const GridColumn* column = nullptr;  // into the grid column list that was checked against
  std::optional<std::string> value;
};

// The first column of that exact name, or "That column does not exist".
Result<const GridColumn*> find_column(std::span<const GridColumn> columns, std::string_view name);

// Typed values in the order of the edits, or the first refusal (kind Other).
Result<std::vector<TypedCellValue>> validate_cell_values(EngineKind engine, std::span<const GridColumn> columns,
                                                         std::span<const CellEdit> edits, bool allow_key_columns,
                                                         bool allow_binary_cells);
// The same checks, with each value moved out of `edits` into the result
// (the column names stay); for callers that drop the edits afterwards.
Result<std::vector<TypedCellValue>> take_valid_cell_values(EngineKind engine, std::span<const GridColumn> columns,
                                                           std::span<CellEdit> edits, bool allow_key_columns,
                                                           bool allow_binary_cells);

// Nothing when the value may be written, else the refusal's message.
std::optional<std::string_view> validate_cell_input(bool nullable, ValueClass value_class,
                                                    std::optional<std::string_view> value);
// The same for a value that is there. Imports ask it once per cell: a view
// travels in registers, where the optional went through the stack.
std::optional<std::string_view> validate_cell_text(ValueClass value_class, std::string_view value);

// The same checks for a value of `column`, where a PostgreSQL money column
// also takes its amounts as the database writes them and the grid shows
// them ("$12.50", see is_money_text).
std::optional<std::string_view> validate_column_input(const GridColumn& column, std::optional<std::string_view> value);
std::optional<std::string_view> validate_column_text(const GridColumn& column, std::string_view value);

// One value's check against a column it was found for and sets once, as
// `validate_cell_values` makes it: the refusal, or nothing. When the value
// is written in another form (a trimmed number, a yes/no word as the engine
// spells it), that form is put in `normalized` and `changed` is set; else
// the value is written as given.
std::optional<VeskError> check_cell_value(EngineKind engine, const GridColumn& column,
                                          std::optional<std::string_view> value, bool allow_key_columns,
                                          bool allow_binary_cells, std::string& normalized, bool& changed);

std::string normalize_literal_text(EngineKind engine, ValueClass value_class, std::string_view text);

// Whether the grid leaves the column's binary data alone instead of editing
// it as text: never on PostgreSQL; MySQL class "other"; SQLite types
// containing "blob".
bool column_is_binary(EngineKind engine, const GridColumn& column);

}  // namespace vesk::core
