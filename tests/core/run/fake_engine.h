#pragma once
// An engine whose script runs go through the real run loop on a fake
// connection; every operation a script request does not use throws.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/engine/engine.h"
#include "core/engine/open_connections.h"
#include "core/run/fake_run_connection.h"
#include "core/run/fresh_connection_run.h"

namespace vesk::core::test {

class FakeEngine : public Engine {
 public:
  explicit FakeEngine(EngineKind kind, bool read_only = false) : kind_(kind), read_only_(read_only) {}

  FakeRunConnection connection;
  std::optional<VeskError> open_error;   // run_script fails to open its connection
  Result<std::vector<RawRow>> query_answer = std::vector<RawRow>{};
  std::vector<std::string> queries;
  struct RunCall {
    std::vector<ScriptStatement> statements;
    std::uint8_t transaction_commands = 0;
    std::uint8_t access = 0;
  };
  std::vector<RunCall> runs;

  EngineKind kind() const override { return kind_; }
  bool read_only() const override { return read_only_; }

  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement> statements,
                                             std::uint8_t transaction_commands, std::uint8_t access,
                                             base::CancelHandle cancel,
                                             base::UnboundedSender<RunEvent> events) override {
    runs.push_back(RunCall{{statements.begin(), statements.end()}, transaction_commands, access});
    RunOptions options{access != 0 && !read_only_, transaction_commands != 0, true, true, kind_};
    auto opening = open();
    co_return co_await run_script_on_fresh_connection(std::move(opening), statements, options, std::move(cancel),
                                                      std::move(events));
  }

  base::Async<Result<std::vector<RawRow>>> query_rows(std::string sql, std::vector<std::string>) override {
    queries.push_back(std::move(sql));
    co_return query_answer;
  }

  std::string debug_string() const override { return "FakeEngine"; }

#define VESK_UNUSED_BY_SCRIPT_RUNS { throw std::logic_error("not used by script runs"); }
  base::Async<Result<void>> check_atomic_edits(TableRef) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<void>> export_rows(TableRef, std::vector<GridColumn>, const ExportRequest&, base::CancelHandle,
                                        base::BoundedSender<ExportRows>,
                                        base::UnboundedSender<core::TransferProgress>) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<ObjectList>> list_objects() override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<ObjectChangePlan>> review_object_change(const ObjectRef&, std::optional<std::string>) override
      VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<ApplyOutcome>> apply_object_change(const ObjectChangePlan&) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t, std::uint8_t) override
      VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::string>> server_version() override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::vector<TableEntry>>> list_tables() override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::vector<GridColumn>>> grid_columns(TableRef) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<TableStructure>> table_structure(TableRef) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::vector<TableForeignKey>>> foreign_keys() override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<CatalogSnapshot>> all_columns() override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<SchemaChangePlan>> plan_schema_change(TableRef, const SchemaChange&) override
      VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<SchemaChangePlan>> plan_schema_changes(TableRef, const std::vector<SchemaChange>&) override
      VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan&) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::int64_t>> count_rows(TableRef, std::vector<GridColumn>, const TableFilter&) override
      VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<TablePage>> fetch_page(TableRef, std::vector<GridColumn>, const PageRequest&) override
      VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::vector<std::string>>> distinct_values(TableRef, std::string, std::uint32_t) override
      VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<EnumLabels>> enum_labels(TableRef) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<RowSaveCounts>> save_table_rows(TableRef, const std::vector<RowUpdate>&,
                                                     const std::vector<RowInsert>&,
                                                     const std::vector<RowDelete>&) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<RowSaveCounts>> save_rows(const std::vector<TableEdits>&) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<void> close_pool() override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::uint64_t>> execute_cancelable(std::string) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef) override VESK_UNUSED_BY_SCRIPT_RUNS
  base::Async<Result<std::optional<std::string>>> reread_row(TableRef, std::vector<GridColumn>,
                                                             std::vector<std::string>, std::string) override
      VESK_UNUSED_BY_SCRIPT_RUNS
#undef VESK_UNUSED_BY_SCRIPT_RUNS

 private:
  base::Async<Result<OpenedRunConnection>> open() {
    if (open_error) co_return fail(*open_error);
    co_return OpenedRunConnection{std::make_unique<ForwardingConnection>(connection), connection.target};
  }

  EngineKind kind_;
  bool read_only_;
};

// The registry with one open connection, "c1".
class OneOpenConnection final : public OpenConnections {
 public:
  explicit OneOpenConnection(EngineHandle engine) : engine_(std::move(engine)) {}
  Result<EngineHandle> find_open_connection(std::string_view key) const override {
    if (key != "c1") return fail(VeskError(ErrorKind::Lost, "That connection is closed"));
    return engine_;
  }

 private:
  EngineHandle engine_;
};

}  // namespace vesk::core::test
