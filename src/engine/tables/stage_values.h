#pragma once
// How a table's draft changes besides the owner's plain commands: new
// values for a loaded row, fresh rows from the database (merged three ways
// with the staged updates), and a finished save.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct TableState;

// The row's current values: its staged values when it has an update, else
// the loaded ones.
RowValues row_values_with_staged(const std::map<RowKey, StagedRow>& updates, std::span<const TableColumn> columns,
                                 const RowValues& loaded);

// Each gives nothing when staged, else the refusal; a refusal leaves the
// updates as they were.
std::optional<std::string> stage_cell_value(std::map<RowKey, StagedRow>& updates, core::EngineKind engine_kind,
                                            std::span<const TableColumn> columns, const RowValues& loaded,
                                            std::size_t column, const Cell& value);
std::optional<std::string> stage_row_values(std::map<RowKey, StagedRow>& updates, core::EngineKind engine_kind,
                                            std::span<const TableColumn> columns, const RowValues& loaded,
                                            RowValues values);
// The same on a draft's own updates, noting the row's key.
std::optional<std::string> stage_cell_value(DraftUpdates& updates, core::EngineKind engine_kind,
                                            std::span<const TableColumn> columns, const RowValues& loaded,
                                            std::size_t column, const Cell& value);
std::optional<std::string> stage_row_values(DraftUpdates& updates, core::EngineKind engine_kind,
                                            std::span<const TableColumn> columns, const RowValues& loaded,
                                            RowValues values);
// The same for the row of `key`, whose staged entry (or the end) the caller
// has already looked up: on a large draft each look-up is a good part of a
// command. `loaded` is that entry's original when there is one.
std::optional<std::string> stage_cell_value_at(DraftUpdates& updates, DraftUpdates::const_iterator existing,
                                               const RowKey& key, core::EngineKind engine_kind,
                                               std::span<const TableColumn> columns, const RowValues& loaded,
                                               std::size_t column, const Cell& value);
std::optional<std::string> check_changed_cells(core::EngineKind engine_kind, std::span<const TableColumn> columns,
                                               const RowValues& original, const RowValues& values);

// Rows of a page load or reload, with the query number the load took when
// it started. Older rows never overwrite newer ones.
void record_loaded_rows(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                        std::string_view name, std::span<const TableColumn> columns, std::vector<RowValues> rows,
                        std::uint64_t query_seq);
// The same with rows the caller keeps: they are copied, into the strings of
// a row already loaded where there is one.
void record_copied_rows(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                        std::string_view name, std::span<const TableColumn> columns, std::span<const RowValues> rows,
                        std::uint64_t query_seq);
// The same with each row's key already read (`keys`, one per row, none for
// a row without a whole key), so that neither is made twice.
void record_keyed_rows(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                       std::string_view name, std::span<const TableColumn> columns, std::vector<RowValues> rows,
                       std::vector<std::optional<RowKey>> keys, std::uint64_t query_seq);
// The same on a locked state, for tests and the callers that hold it.
void merge_loaded_rows(TableState& state, std::span<const TableColumn> columns, std::vector<RowValues> rows,
                       std::uint64_t query_seq);
void merge_copied_rows(TableState& state, std::span<const TableColumn> columns, std::span<const RowValues> rows,
                       std::uint64_t query_seq);

struct SaveRecord {
  std::uint64_t handle = 0;
  std::string schema;
  std::string name;
  std::vector<TableColumn> columns;
  // As the save started; the list of saves out holds the same copy.
  std::shared_ptr<const TableDraft> draft;
  std::uint64_t save_handle = 0;  // where it ran: the table's handle or the unlocked editing handle
  // Its number among the saves out (`TableStates::add_outstanding_save`);
  // 0 for a save never listed, merged into the table's state by key.
  std::uint64_t save_id = 0;
  // The state that sent it: its answer is merged into that state only.
  std::weak_ptr<TableState> sender;
  std::string table;  // `save_table_identity`, made when it was sent
};

using SaveOutcome = core::Result<SaveCounts>;

// Merges a finished save into the table's state: the table's changes on
// success, the save's own error otherwise.
core::Result<TableChanges> apply_save_outcome(const EngineContext& engine, const SaveRecord& record,
                                              SaveOutcome outcome, bool check_connection);
// The merge itself on the locked state that sent the save.
void merge_save_outcome(TableState& state, const SaveRecord& record, const SaveOutcome& outcome);
// The same on a locked state opened while the save was out: it takes the
// written rows out of its draft (what was staged meanwhile stays) and
// leaves Saving once no other save it shows is out.
void merge_followed_save(TableState& state, std::uint64_t save_id, const TableDraft& sent, const SaveOutcome& outcome);
// What a successful save of `saved` wrote, taken out of a draft that holds
// it: saved cells become the originals (a row whose staged values then
// equal them goes), saved deletes go, and the sent new rows go, known by
// their cells.
void take_saved_work(TableDraft& draft, const TableDraft& saved, const std::set<RowKey>& edited_while_saving);

// (column name, new value) of every column whose staged value differs from
// the original, the value taken from `source` (the row's own values when
// none is given).
std::vector<std::pair<std::string, Cell>> changed_cells_of_update(std::span<const TableColumn> columns,
                                                                  const StagedRow& row,
                                                                  const RowValues* source = nullptr);

save_states::Failed save_failure_from_error(const core::VeskError& error);
// `engine_error_from_state_error` is the store's (store_error.h).

}  // namespace vesk::engine
