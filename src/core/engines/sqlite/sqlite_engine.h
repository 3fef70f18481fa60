#pragma once  // Notes on this area: docs/core/engines/sqlite.md

#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/cancel/cancelable_connection.h"
#include "core/driver/pool.h"
#include "core/driver/sqlite_connection.h"
#include "core/engine/connection_settings.h"
#include "core/engine/engine.h"
#include "core/run/import_script.h"
#include "core/schema/schema_engine.h"

namespace vesk::core {

// The SQLite engine: a pool of at most 4 connections to one database file,
// and the connect options every dedicated connection (script runs, SQL
// sessions) is opened with, so they all see the same file the same way.
class SqliteEngine final : public SchemaEngine, public ImportRunner {
 public:
  SqliteEngine(std::shared_ptr<Pool<SqliteConnection>> pool, SqliteConnectOptions opts, bool read_only);

  EngineKind kind() const override { return EngineKind::Sqlite; }
  bool read_only() const override { return read_only_; }
  base::Async<Result<void>> check_atomic_edits(TableRef table) override;
  // Rows one by one into `rows` from a connection that leaves the pool;
  // "Export canceled" once `cancel` fires.
  base::Async<Result<void>> export_rows(TableRef table, std::vector<GridColumn> columns, const ExportRequest& request,
                                        base::CancelHandle cancel, base::BoundedSender<ExportRows> rows,
                                        base::UnboundedSender<TransferProgress> progress) override;
  // Views and triggers of the main schema, with reference hints.
  base::Async<Result<ObjectList>> list_objects() override;
  base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t transaction_commands,
                                                                    std::uint8_t access,
                                                                    SessionHolder holder) override;
  // "SQLite " and the library's version.
  base::Async<Result<std::string>> server_version() override;
  base::Async<Result<std::vector<TableEntry>>> list_tables() override;
  // A table without a primary key is keyed by a leading rowid column.
  base::Async<Result<std::vector<GridColumn>>> grid_columns(TableRef table) override;
  base::Async<Result<TableStructure>> table_structure(TableRef table) override;
  base::Async<Result<std::vector<TableForeignKey>>> foreign_keys() override;
  base::Async<Result<CatalogSnapshot>> all_columns() override;
  // Rebuilds the table on a connection of its own when ALTER TABLE cannot
  // make the change.
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan& plan) override;
  base::Async<Result<std::int64_t>> count_rows(TableRef table, std::vector<GridColumn> columns,
                                               const TableFilter& filter) override;
  base::Async<Result<TablePage>> fetch_page(TableRef table, std::vector<GridColumn> columns,
                                            const PageRequest& request) override;
  // Values as texts, ordered as texts.
  base::Async<Result<std::vector<std::string>>> distinct_values(TableRef table, std::string column,
                                                                std::uint32_t limit) override;
  base::Async<Result<EnumLabels>> enum_labels(TableRef table) override;
  base::Async<Result<RowSaveCounts>> save_table_rows(TableRef table, std::vector<RowUpdate> updates,
                                                     std::vector<RowInsert> inserts,
                                                     std::vector<RowDelete> deletes) override;
  // Every statement of every table in one transaction on one connection.
  base::Async<Result<RowSaveCounts>> save_rows(const std::vector<TableEdits>& edits) override;
  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement> statements,
                                             std::uint8_t transaction_commands, std::uint8_t access,
                                             base::CancelHandle cancel, base::UnboundedSender<RunEvent> events,
                                             ScriptRunFor run_for = {}) override;
  // The batches run as bound statements, the one of a full batch prepared
  // once: SQLite then parses no value.
  base::Async<Result<RunSummary>> run_import(const ImportScript& script, base::CancelHandle cancel,
                                             base::UnboundedSender<RunEvent> events) override;
  // Refuses later takings at once and waits at most 5 s for connections in use.
  base::Async<void> close_pool() override;
  // One query with text parameters; every value must arrive as text or
  // NULL (a BLOB is read as UTF-8 text).
  base::Async<Result<std::vector<RawRow>>> query_rows(std::string sql, std::vector<std::string> params) override;
  // The rows the text's statements changed.
  base::Async<Result<std::uint64_t>> execute_cancelable(std::string sql) override;
  // SQLite keeps no row-count statistics: never an estimate.
  base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef table) override;
  base::Async<Result<std::optional<std::string>>> reread_row(TableRef table, std::vector<GridColumn> columns,
                                                             std::vector<std::string> key, std::string column) override;

  std::string debug_string() const override;

  const std::shared_ptr<Pool<SqliteConnection>>& pool() const { return pool_; }
  const SqliteConnectOptions& opts() const { return opts_; }

 private:
  std::shared_ptr<Pool<SqliteConnection>> pool_;
  SqliteConnectOptions opts_;
  bool read_only_ = false;
};

// Opens an SQLite connection's engine on an existing regular file (never
// creating one; read only at the SQLite level when the connection is): one
// probe connection within the connect deadline, then a pool that opens
// connections only when operations ask for them.
base::Async<Result<std::shared_ptr<SqliteEngine>>> open_sqlite_connection(ConnectionSpec spec);

// A pooled connection for cancelable work. Inside a cancel scope the
// connection watches a fresh interrupt flag that its canceller raises;
// outside one it watches none. A task already cancelled gets "Stopped" and
// the connection goes back unused.
base::Async<Result<CancelableConnection<SqliteConnection>>> cancel_aware_acquire_sqlite(const SqliteEngine& engine);

}  // namespace vesk::core
