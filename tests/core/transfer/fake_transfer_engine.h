/*
 * Lets a test play the database: its public fields hold the answers to give, and the overridden
 * methods read them and log what they were asked. A test fills the fields, runs a job and then
 * reads the logs. Logs and counters run on over several jobs with the same engine, and nothing
 * resets them. Nothing here locks either, so fields should not be changed from another thread
 * while a job is running.
 */
#pragma once
// An engine that answers the transfer and search operations from memory and
// runs scripts by answering each statement as scripted; any other operation
// throws. For the jobs' own decisions; the database work itself is tested on
// the real servers.

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/export_rows.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/table_queries.h"
#include "core/engine/engine.h"
#include "core/run/run_event.h"
#include "core/sql/script_statement.h"

namespace vesk::core::test {

// Most answers are copied out of the fields, so the same script serves any number of calls.
class FakeTransferEngine final : public Engine {
 public:
  explicit FakeTransferEngine(EngineKind kind) : kind_(kind) {}

  bool is_read_only = false;
  // Unset, the check for atomic edits passes; set, it fails with this error.
  std::optional<VeskError> atomic_error;
  std::vector<TableStructure> structures;  // answered in turn; the last one repeats
  std::size_t structure_reads = 0;
  std::vector<GridColumn> columns;
  // Export: rows of each call in turn (the last one repeats), or an error.
  std::function<Result<std::vector<ExportRow>>(const ExportRequest&)> export_answer;
  std::vector<ExportRequest> export_calls;
  // Set: after its rows the export never ends, and `hanging` is signalled.
  std::optional<base::CancelHandle> hanging;
  // Scripts: the error of a statement by index; a statement at `cancel_at`
  // cancels the run before it runs.
  std::map<std::size_t, VeskError> statement_errors;
  std::optional<std::size_t> cancel_at;
  // Holds a statement that failed too, but not the one at which a cancel stopped the run.
  std::vector<std::string> statements_run;
  // Search.
  Result<std::vector<TableEntry>> tables = std::vector<TableEntry>{};
  // A table without an entry has an empty page, not an error.
  std::map<std::string, Result<std::vector<PageRow>>> pages;  // by table name
  std::vector<PageRequest> page_calls;
  // Runs within each page read, before the answer is chosen, so a test can cancel or change the
  // script at a given table.
  std::function<void(const TableRef&)> on_page;

  EngineKind kind() const override { return kind_; }
  bool read_only() const override { return is_read_only; }

  base::Async<Result<void>> check_atomic_edits(TableRef) override {
    if (atomic_error) co_return fail(*atomic_error);
    co_return Result<void>();
  }

  base::Async<Result<TableStructure>> table_structure(TableRef) override {
    // Two structures answer reads as first, second, second and so on. The list must not be empty
    // when this is called: there would be nothing to repeat, and at() throws.
    const std::size_t at = std::min(structure_reads++, structures.size() - 1);
    co_return structures.at(at);
  }

  // The same columns for any table.
  base::Async<Result<std::vector<GridColumn>>> grid_columns(TableRef) override { co_return columns; }

  base::Async<Result<void>> export_rows(TableRef, std::vector<GridColumn>, const ExportRequest& request,
                                        base::CancelHandle, base::BoundedSender<ExportRows> rows,
                                        base::UnboundedSender<core::TransferProgress>) override {
    // Logged before the answer is made, so a call that fails is counted too. export_answer must be
    // set by then, as calling an empty std::function throws.
    export_calls.push_back(request);
    Result<std::vector<ExportRow>> answer = export_answer(request);
    if (!answer) co_return fail(answer.error());
    ExportRowBatcher batcher(std::move(rows));
    for (const ExportRow& row : *answer) {
      // A false result means that the receiving end is gone, so the export stops with an error
      // instead of making rows for nobody.
      if (!co_await batcher.send(row)) co_return fail(VeskError::other("the writer is gone"));
    }
    // The batcher may still hold rows that did not fill a batch; without this they would be lost.
    if (!co_await batcher.flush()) co_return fail(VeskError::other("the writer is gone"));
    if (hanging) {
      // Signalled only after the flush, so whoever waits for it knows that the rows have been
      // handed over.
      hanging->cancel();
      // Waits on a new handle that nobody else holds and so nobody can cancel. The export never
      // returns from here; it ends only when the job drops it, which is what such a test is after.
      co_await base::CancelHandle().cancelled();
    }
    co_return Result<void>();
  }

  // Walks the statements in order and stops at the first cancel or scripted error. Both end in a
  // normal summary: a statement's error travels in its event, not in the returned result.
  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement> statements, std::uint8_t,
                                             std::uint8_t, base::CancelHandle cancel,
                                             base::UnboundedSender<RunEvent> events, ScriptRunFor = {}) override {
    RunSummary summary;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      // An unset cancel_at equals no index. The check follows at once, so with cancel_at 2 the
      // statements 0 and 1 run, statement 2 is not logged, and stopped_at is 2.
      if (cancel_at == i) cancel.cancel();
      if (cancel.is_cancelled()) {
        summary.cancelled = true;
        summary.stopped_at = i;
        break;
      }
      statements_run.push_back(statements[i].text);
      if (auto found = statement_errors.find(i); found != statement_errors.end()) {
        // The event goes out before the loop ends, so a listener hears of the failed statement as
        // of any other.
        events.send(RunEvent{RunEvent::StatementFinished{StatementResult{found->second}, i}});
        summary.stopped_at = i;
        break;
      }
      events.send(RunEvent{RunEvent::StatementFinished{StatementResult{StatementOutcome{}}, i}});
    }
    co_return summary;
  }

  base::Async<Result<std::vector<TableEntry>>> list_tables() override { co_return tables; }

  base::Async<Result<TablePage>> fetch_page(TableRef table, std::vector<GridColumn>,
                                            const PageRequest& request) override {
    // Logged first, so failed reads and empty pages show up in the log as well.
    page_calls.push_back(request);
    if (on_page) on_page(table);
    const auto found = pages.find(table.name);
    if (found == pages.end()) co_return TablePage{};
    if (!found->second) co_return fail(found->second.error());
    // A copy, because the cut below must not shorten the scripted page for later calls.
    std::vector<PageRow> rows = *found->second;
    // Honours the limit as a database would: nine scripted rows and a limit of 6 give six. A
    // caller that asks for one row extra can therefore tell that there are more.
    if (rows.size() > request.limit) rows.resize(request.limit);
    co_return TablePage{std::move(rows), 0};
  }

  std::string debug_string() const override { return "FakeTransferEngine"; }

// The body of each operation the jobs do not need. It holds no co_await or co_return, so these are
// plain functions that throw at the call itself, not when the result is awaited. The macro is
// undefined again below to keep it out of files that include this one.
#define VESK_NOT_USED { throw std::logic_error("not used by transfers"); }
  base::Async<Result<ObjectList>> list_objects() override VESK_NOT_USED
  base::Async<Result<ObjectChangePlan>> review_object_change(const ObjectRef&, std::optional<std::string>) override
      VESK_NOT_USED
  base::Async<Result<ApplyOutcome>> apply_object_change(const ObjectChangePlan&) override VESK_NOT_USED
  base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t, std::uint8_t, SessionHolder) override
      VESK_NOT_USED
  base::Async<Result<std::string>> server_version() override VESK_NOT_USED
  base::Async<Result<std::vector<TableForeignKey>>> foreign_keys() override VESK_NOT_USED
  base::Async<Result<CatalogSnapshot>> all_columns() override VESK_NOT_USED
  base::Async<Result<SchemaChangePlan>> plan_schema_change(TableRef, const SchemaChange&) override VESK_NOT_USED
  base::Async<Result<SchemaChangePlan>> plan_schema_changes(TableRef, const std::vector<SchemaChange>&) override
      VESK_NOT_USED
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan&) override VESK_NOT_USED
  base::Async<Result<std::int64_t>> count_rows(TableRef, std::vector<GridColumn>, const TableFilter&) override
      VESK_NOT_USED
  base::Async<Result<std::vector<std::string>>> distinct_values(TableRef, std::string, std::uint32_t) override
      VESK_NOT_USED
  base::Async<Result<EnumLabels>> enum_labels(TableRef) override VESK_NOT_USED
  base::Async<Result<RowSaveCounts>> save_table_rows(TableRef, std::vector<RowUpdate>, std::vector<RowInsert>,
                                                     std::vector<RowDelete>) override VESK_NOT_USED
  base::Async<Result<RowSaveCounts>> save_rows(const std::vector<TableEdits>&) override VESK_NOT_USED
  base::Async<void> close_pool() override VESK_NOT_USED
  base::Async<Result<std::vector<RawRow>>> query_rows(std::string, std::vector<std::string>) override VESK_NOT_USED
  base::Async<Result<std::uint64_t>> execute_cancelable(std::string) override VESK_NOT_USED
  base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef) override VESK_NOT_USED
  base::Async<Result<std::optional<std::string>>> reread_row(TableRef, std::vector<GridColumn>,
                                                             std::vector<std::string>, std::string) override
      VESK_NOT_USED
#undef VESK_NOT_USED

 private:
  EngineKind kind_;
};

}  // namespace vesk::core::test
