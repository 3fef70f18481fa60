#pragma once  // Notes on this area: docs/core/engines/postgres.md

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "core/cancel/cancelable_connection.h"
#include "core/driver/pg_connection.h"
#include "core/driver/pool.h"
#include "core/engine/connection_settings.h"
#include "core/engine/engine.h"
#include "core/run/import_script.h"
#include "core/schema/schema_engine.h"
#include "core/engines/postgres/pg_connect_settings.h"

namespace vesk::core {

// A text set once, by whichever operation first learns it.
class OnceText {
 public:
  std::optional<std::string> get() const;
  // Keeps the first value; gives the one kept.
  std::string set(std::string value);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// The PostgreSQL engine: a pool of at most 4 connections, each prepared by
// the after-connect hook, and the connect options kept for the connections
// it opens itself (run connections, cancels).
class PgEngine final : public SchemaEngine, public ImportRunner {
 public:
  PgEngine(std::shared_ptr<Pool<PgConnection>> pool, PgOptions opts, bool read_only,
           std::optional<std::string> time_zone);

  EngineKind kind() const override { return EngineKind::Postgres; }
  bool read_only() const override { return read_only_; }
  base::Async<Result<void>> check_atomic_edits(TableRef table) override;
  base::Async<Result<void>> export_rows(TableRef table, std::vector<GridColumn> columns, const ExportRequest& request,
                                        base::CancelHandle cancel, base::BoundedSender<ExportRows> rows,
                                        base::UnboundedSender<TransferProgress> progress) override;
  base::Async<Result<ObjectList>> list_objects() override;
  base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t transaction_commands,
                                                                    std::uint8_t access,
                                                                    SessionHolder holder) override;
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
  // From the dependency catalog: whatever goes with the columns on its own.
  base::Async<Result<ColumnDependents>> column_dependents(const TableStructure& structure,
                                                          std::vector<std::string> columns) override;
  // Keeps a type change's USING cast only where no assignment cast exists.
  base::Async<Result<SchemaChangePlan>> finish_review(Result<SchemaChangePlan> plan,
                                                      std::vector<SchemaChange> changes) override;
  // Under the table's lock, on a pooled connection held for it alone: see
  // `apply_plan_under_table_lock`.
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan& plan) override;
  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement> statements,
                                             std::uint8_t transaction_commands, std::uint8_t access,
                                             base::CancelHandle cancel, base::UnboundedSender<RunEvent> events,
                                             ScriptRunFor run_for = {}) override;
  // The batches go out through a pipeline, the next few on their way while
  // the server runs one.
  base::Async<Result<RunSummary>> run_import(const ImportScript& script, base::CancelHandle cancel,
                                             base::UnboundedSender<RunEvent> events) override;
  // Refuses later takings at once and waits at most 5 s for connections in use.
  base::Async<void> close_pool() override;
  // One statement with text parameters, through a cancel-aware taking; each
  // cell the bytes the server sent, absent for NULL.
  base::Async<Result<std::vector<RawRow>>> query_rows(std::string sql, std::vector<std::string> params) override;
  // A text of one or more statements, unprepared, cancelable: the rows all
  // of them affected.
  base::Async<Result<std::uint64_t>> execute_cancelable(std::string sql) override;
  base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef table) override;
  base::Async<Result<std::optional<std::string>>> reread_row(TableRef table, std::vector<GridColumn> columns,
                                                             std::vector<std::string> key, std::string column) override;

  std::vector<std::string> pool_session_ids() const override { return pool_->session_ids(); }
  std::string debug_string() const override;

  const std::shared_ptr<Pool<PgConnection>>& pool() const { return pool_; }
  const PgOptions& opts() const { return opts_; }
  const std::optional<std::string>& time_zone() const { return time_zone_; }
  OnceText& version() { return version_; }

 private:
  std::shared_ptr<Pool<PgConnection>> pool_;
  PgOptions opts_;
  bool read_only_ = false;
  std::optional<std::string> time_zone_;
  OnceText version_;
  base::AsyncMutex version_fill_;  // one reader of the version at a time
};

// Opens a PostgreSQL connection's engine: connect options from its settings
// over the client defaults, one probe login within the connect deadline
// (closed again at once), then a pool that opens connections only when
// operations ask for them.
base::Async<Result<std::shared_ptr<PgEngine>>> open_postgres_connection(ConnectionSpec spec,
                                                                        std::optional<std::string> password);

// A pooled connection for cancelable work, with the running task's cancel
// handle and a canceller that knows the connection's backend. Outside a
// cancel scope the connection comes alone; a task already cancelled gets
// "Stopped" and the connection goes back unused.
base::Async<Result<CancelableConnection<PgConnection>>> cancel_aware_acquire_pg(const PgEngine& engine);

// One read with text parameters run as after `cancel_aware_acquire_pg`, with
// all its rows. The process id's statement goes out in one pipeline with it,
// so the two cost one round trip; a cancel that comes before the process id
// is held back until it has come. The two share the pipeline's implicit
// transaction, so `sql` is a plain read: a statement that refuses a
// transaction block would fail there.
base::Async<Result<std::vector<RawRow>>> cancel_aware_fetch_rows_pg(const PgEngine& engine, std::string sql,
                                                                   std::vector<std::optional<std::string>> params,
                                                                   std::optional<std::size_t> at_most = std::nullopt);

}  // namespace vesk::core
