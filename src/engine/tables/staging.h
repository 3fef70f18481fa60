#pragma once
// The rules by which one cell of the owner's grid changes in a table's
// staged work: staging a cell of a loaded row, new rows and their cells,
// filling a selection, resolving a clash, and the rows a delete names. The
// rules run under the state's lock inside the command frame; the commands
// wrap them in it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/engine_kind.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct EngineState;
struct TableState;

std::optional<std::string> stage_cell_update(TableState& state, core::EngineKind engine_kind,
                                             std::span<const TableColumn> columns, const RowKey& key,
                                             std::string_view column, const Cell& value);

// The row's original values: its staged update's, else the loaded row's.
std::optional<RowValues> loaded_row_of(const TableState& state, const RowKey& key);
void note_row_changed_during_save(TableState& state, const RowKey& key);

using RowsToDelete = std::vector<std::pair<RowKey, RowValues>>;
std::variant<RowsToDelete, std::string> collect_rows_to_delete(const TableState& state, std::span<const RowKey> keys);

// Typed text is refused in a binary column, as an edit of a loaded row is
// (a copied binary value is taken as it is).
std::optional<std::string> set_insert_cell(TableState& state, core::EngineKind engine_kind,
                                           std::span<const TableColumn> columns, std::uint64_t id,
                                           std::string_view column, InsertCell cell);

std::variant<RowValues, std::string> fill_source_row(std::span<const TableColumn> columns, const TableState& state,
                                                     std::uint64_t row_number, const RowKey& key);

struct FillSource {
  enum class Kind : std::uint8_t { Down, Right, Value };
  Kind kind = Kind::Value;
  Cell value;  // Value only
};

enum class ClashPick : std::uint8_t { Mine, Theirs };

// A table open on a core handle, as the table commands name it.
struct OpenTableRef {
  std::uint64_t handle = 0;
  std::string_view schema;
  std::string_view name;
};

TableCommandResult add_insert_row(const EngineState& engine, const OpenTableRef& table);
TableCommandResult fill_cells(const EngineState& engine, const OpenTableRef& table, const FillSource& source,
                              std::span<const RowKey> row_keys, std::span<const std::uint64_t> cols,
                              std::uint64_t first_row);
TableCommandResult resolve_clash(const EngineState& engine, const OpenTableRef& table, const RowKey& key,
                                 std::string_view column, ClashPick pick);
// The command around `set_insert_cell`.
TableCommandResult set_insert_cell_command(const EngineState& engine, const OpenTableRef& table, std::uint64_t id,
                                           std::string_view column, InsertCell cell);

}  // namespace vesk::engine
