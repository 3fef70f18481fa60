#pragma once  // Notes on this area: docs/core/engine.md

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "base/async/async_fwd.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"
#include "core/engine/engine_records_fwd.h"
#include "core/engine/row_keeping.h"
#include "core/engine/server_session_budget.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// One raw cell of `query_rows`: absent for SQL NULL.
using RawCell = std::optional<std::string>;
using RawRow = std::vector<RawCell>;

// Whose script run it is: the turn in which it waits for a session place,
// and what it keeps of the rows it reads.
struct ScriptRunFor {
  SessionHolder holder = SessionHolder::Owner;
  RowKeeping keeping{};
};

// The database engine interface: one implementation per database kind. Used
// from many tasks of the core's runtime at once through a shared handle, so
// every operation is safe for concurrent calls. The order of the operations is
// fixed; implementations and callers are written against it.
//
// Coroutine arguments are taken by value (or as spans/references the caller
// keeps alive across the await) because the frame outlives the call expression.
class Engine {
 public:
  virtual ~Engine() = default;

  // 0
  virtual EngineKind kind() const = 0;
  // 1: opened read only
  virtual bool read_only() const = 0;
  // 2: a MySQL table must be InnoDB; the other engines succeed at once
  virtual base::Async<Result<void>> check_atomic_edits(TableRef table) = 0;
  // 3: streams the rows of a table export into a bounded channel
  virtual base::Async<Result<void>> export_rows(TableRef table, std::vector<GridColumn> columns,
                                                const ExportRequest& request, base::CancelHandle cancel,
                                                base::BoundedSender<ExportRows> rows,
                                                base::UnboundedSender<TransferProgress> progress) = 0;
  // 4
  virtual base::Async<Result<ObjectList>> list_objects() = 0;
  // 5: absent definition means drop the object
  virtual base::Async<Result<ObjectChangePlan>> review_object_change(const ObjectRef& object,
                                                                     std::optional<std::string> definition) = 0;
  // 6
  virtual base::Async<Result<ApplyOutcome>> apply_object_change(const ObjectChangePlan& plan) = 0;
  // 7: a dedicated connection kept across runs; `holder` says in whose turn
  // it waits for a session place
  virtual base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t transaction_commands,
                                                                            std::uint8_t access,
                                                                            SessionHolder holder) = 0;
  // 8
  virtual base::Async<Result<std::string>> server_version() = 0;
  // 9
  virtual base::Async<Result<std::vector<TableEntry>>> list_tables() = 0;
  // 10
  virtual base::Async<Result<std::vector<GridColumn>>> grid_columns(TableRef table) = 0;
  // 11: a missing table gives kind NotFound
  virtual base::Async<Result<TableStructure>> table_structure(TableRef table) = 0;
  // 12
  virtual base::Async<Result<std::vector<TableForeignKey>>> foreign_keys() = 0;
  // 13: every column of every table, for completion
  virtual base::Async<Result<CatalogSnapshot>> all_columns() = 0;
  // 14
  virtual base::Async<Result<SchemaChangePlan>> plan_schema_change(TableRef table, const SchemaChange& change) = 0;
  // 15
  virtual base::Async<Result<SchemaChangePlan>> plan_schema_changes(TableRef table,
                                                                    const std::vector<SchemaChange>& changes) = 0;
  // 16
  virtual base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan& plan) = 0;
  // 17
  virtual base::Async<Result<std::int64_t>> count_rows(TableRef table, std::vector<GridColumn> columns,
                                                       const TableFilter& filter) = 0;
  // 18
  virtual base::Async<Result<TablePage>> fetch_page(TableRef table, std::vector<GridColumn> columns,
                                                    const PageRequest& request) = 0;
  // 19
  virtual base::Async<Result<std::vector<std::string>>> distinct_values(TableRef table, std::string column,
                                                                        std::uint32_t limit) = 0;
  // 20
  virtual base::Async<Result<EnumLabels>> enum_labels(TableRef table) = 0;
  // 21: the staged edits of one table
  virtual base::Async<Result<RowSaveCounts>> save_table_rows(TableRef table, std::vector<RowUpdate> updates,
                                                             std::vector<RowInsert> inserts,
                                                             std::vector<RowDelete> deletes) = 0;
  // 22: the edits of several tables in one transaction
  virtual base::Async<Result<RowSaveCounts>> save_rows(const std::vector<TableEdits>& edits) = 0;
  // 23: runs the statements in order on one fresh connection
  virtual base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement> statements,
                                                     std::uint8_t transaction_commands, std::uint8_t access,
                                                     base::CancelHandle cancel, base::UnboundedSender<RunEvent> events,
                                                     ScriptRunFor run_for = {}) = 0;
  // 24
  virtual base::Async<void> close_pool() = 0;
  // 25
  virtual base::Async<Result<std::vector<RawRow>>> query_rows(std::string sql, std::vector<std::string> params) = 0;
  // 26: rows affected by the text's statements
  virtual base::Async<Result<std::uint64_t>> execute_cancelable(std::string sql) = 0;
  // 27: absent when the server gives no estimate
  virtual base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef table) = 0;
  // 28: one cell of the row with the given key; absent for SQL NULL
  virtual base::Async<Result<std::optional<std::string>>> reread_row(TableRef table, std::vector<GridColumn> columns,
                                                                     std::vector<std::string> key,
                                                                     std::string column) = 0;

  // The server's ids of the sessions the engine's pool holds now, idle or in
  // use; none for a kind without sessions.
  virtual std::vector<std::string> pool_session_ids() const { return {}; }

  // The debug form: the engine's fields, never a password or key material.
  virtual std::string debug_string() const = 0;
};

using EngineHandle = std::shared_ptr<Engine>;

}  // namespace vesk::core
