#pragma once  // Notes on this area: docs/core/engines/mysql.md

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "core/cancel/cancelable_connection.h"
#include "core/driver/mysql_connect_options.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pool.h"
#include "core/engine/connection_settings.h"
#include "core/engine/engine.h"
#include "core/engine/server_session_budget.h"
#include "core/run/import_script.h"
#include "core/schema/schema_engine.h"

namespace vesk::core {

// The engine's display version: filled once, by the first read that
// succeeds; concurrent first reads share one query.
class VersionCell {
 public:
  std::optional<std::string> get() const;
  // Takes the fill: only one caller at a time queries the server.
  base::Async<base::AsyncMutex::Guard> lock_fill() const { return fill_.lock(); }
  std::string set(std::string value);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
  base::AsyncMutex fill_;
};

// The MySQL and MariaDB engine: a pool of at most 4 connections, each
// prepared by the after-connect hook, and the connect options kept for the
// connections it opens itself (run connections, SQL sessions, cancels).
class MySqlEngine final : public SchemaEngine, public ImportRunner {
 public:
  MySqlEngine(std::shared_ptr<Pool<MySqlConnection>> pool, MySqlConnectOptions opts, bool read_only);

  EngineKind kind() const override { return EngineKind::MySql; }
  bool read_only() const override { return read_only_; }
  // The table must be InnoDB: other storage engines cannot roll back.
  base::Async<Result<void>> check_atomic_edits(TableRef table) override;
  base::Async<Result<void>> export_rows(TableRef table, std::vector<GridColumn> columns, const ExportRequest& request,
                                        base::CancelHandle cancel, base::BoundedSender<ExportRows> rows,
                                        base::UnboundedSender<TransferProgress> progress) override;
  base::Async<Result<ObjectList>> list_objects() override;
  base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t transaction_commands,
                                                                    std::uint8_t access,
                                                                    SessionHolder holder) override;
  // "MariaDB 10.11.6" or "MySQL 8.0.36", read once.
  base::Async<Result<std::string>> server_version() override;
  base::Async<Result<std::vector<TableEntry>>> list_tables() override;
  base::Async<Result<std::vector<GridColumn>>> grid_columns(TableRef table) override;
  base::Async<Result<TableStructure>> table_structure(TableRef table) override;
  base::Async<Result<std::vector<TableForeignKey>>> foreign_keys() override;
  base::Async<Result<CatalogSnapshot>> all_columns() override;
  base::Async<Result<std::int64_t>> count_rows(TableRef table, std::vector<GridColumn> columns,
                                               const TableFilter& filter) override;
  base::Async<Result<TablePage>> fetch_page(TableRef table, std::vector<GridColumn> columns,
                                            const PageRequest& request) override;
  base::Async<Result<std::vector<std::string>>> distinct_values(TableRef table, std::string column,
                                                                std::uint32_t limit) override;
  base::Async<Result<EnumLabels>> enum_labels(TableRef table) override;
  base::Async<Result<RowSaveCounts>> save_table_rows(TableRef table, std::vector<RowUpdate> updates,
                                                     std::vector<RowInsert> inserts,
                                                     std::vector<RowDelete> deletes) override;
  base::Async<Result<RowSaveCounts>> save_rows(const std::vector<TableEdits>& edits) override;
  // Under the table's lock, on a pooled connection held for it alone: see
  // `apply_plan_under_table_lock`.
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan& plan) override;
  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement> statements,
                                             std::uint8_t transaction_commands, std::uint8_t access,
                                             base::CancelHandle cancel, base::UnboundedSender<RunEvent> events,
                                             ScriptRunFor run_for = {}) override;
  // The batches run as server-side prepared statements with their values
  // bound: the server then parses no value, and a full batch's statement
  // only once.
  base::Async<Result<RunSummary>> run_import(const ImportScript& script, base::CancelHandle cancel,
                                             base::UnboundedSender<RunEvent> events) override;
  // Refuses later takings at once and waits at most 5 s for connections in use.
  base::Async<void> close_pool() override;
  // One statement with text parameters, through a cancel-aware taking; every
  // selected value must be text (the queries cast them to CHAR).
  base::Async<Result<std::vector<RawRow>>> query_rows(std::string sql, std::vector<std::string> params) override;
  // One statement, cancelable: the rows it affected.
  base::Async<Result<std::uint64_t>> execute_cancelable(std::string sql) override;
  base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef table) override;
  base::Async<Result<std::optional<std::string>>> reread_row(TableRef table, std::vector<GridColumn> columns,
                                                             std::vector<std::string> key, std::string column) override;

  std::vector<std::string> pool_session_ids() const override { return pool_->session_ids(); }
  std::string debug_string() const override;

  const std::shared_ptr<Pool<MySqlConnection>>& pool() const { return pool_; }
  const MySqlConnectOptions& opts() const { return opts_; }
  // The bound on the run connections and cancel logins the engine holds
  // beyond its pool.
  const SharedSessionBudget& session_budget() const { return budget_; }
  VersionCell& version() { return version_; }

 private:
  std::shared_ptr<Pool<MySqlConnection>> pool_;
  MySqlConnectOptions opts_;
  SharedSessionBudget budget_ = std::make_shared<ServerSessionBudget>();
  bool read_only_ = false;
  VersionCell version_;
};

// Opens a MySQL or MariaDB connection's engine: connect options from its
// settings, one probe login within the connect deadline (closed again at
// once), then a pool that opens connections only when operations ask for
// them.
base::Async<Result<std::shared_ptr<MySqlEngine>>> open_mysql_connection(ConnectionSpec spec,
                                                                        std::optional<std::string> password);

// A pooled connection for cancelable work, with the running task's cancel
// handle and a canceller that knows the connection's id. Outside a cancel
// scope the connection comes alone; a task already cancelled gets "Stopped"
// and the connection goes back unused.
base::Async<Result<CancelableConnection<MySqlConnection>>> cancel_aware_acquire_mysql(const MySqlEngine& engine);

// "MariaDB " or "MySQL " and the version number of a VERSION() text.
std::string shape_mysql_version(std::string_view version);

}  // namespace vesk::core
