#pragma once
// The base of the engines that core tests put in a database's place: every
// operation throws, naming the work that does not use it, until the test's
// engine overrides the operations its code under test calls.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/bridge/core_request.h"  // every record the engine interface names
#include "core/engine/engine.h"

namespace vesk::core::test {

class StubEngine : public Engine {
 public:
  // `unused` is the message of an operation the test's engine leaves out.
  StubEngine(EngineKind kind, bool read_only, std::string unused)
      : kind_(kind), read_only_(read_only), unused_(std::move(unused)) {}

  EngineKind kind() const override { return kind_; }
  bool read_only() const override { return read_only_; }

#define VESK_STUBBED { throw std::logic_error(unused_); }
  base::Async<Result<void>> check_atomic_edits(TableRef) override VESK_STUBBED
  base::Async<Result<void>> export_rows(TableRef, std::vector<GridColumn>, const ExportRequest&, base::CancelHandle,
                                        base::BoundedSender<ExportRows>,
                                        base::UnboundedSender<core::TransferProgress>) override VESK_STUBBED
  base::Async<Result<ObjectList>> list_objects() override VESK_STUBBED
  base::Async<Result<ObjectChangePlan>> review_object_change(const ObjectRef&, std::optional<std::string>) override
      VESK_STUBBED
  base::Async<Result<ApplyOutcome>> apply_object_change(const ObjectChangePlan&) override VESK_STUBBED
  base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t, std::uint8_t, SessionHolder) override VESK_STUBBED
  base::Async<Result<std::string>> server_version() override VESK_STUBBED
  base::Async<Result<std::vector<TableEntry>>> list_tables() override VESK_STUBBED
  base::Async<Result<std::vector<GridColumn>>> grid_columns(TableRef) override VESK_STUBBED
  base::Async<Result<TableStructure>> table_structure(TableRef) override VESK_STUBBED
  base::Async<Result<std::vector<TableForeignKey>>> foreign_keys() override VESK_STUBBED
  base::Async<Result<CatalogSnapshot>> all_columns() override VESK_STUBBED
  base::Async<Result<SchemaChangePlan>> plan_schema_change(TableRef, const SchemaChange&) override VESK_STUBBED
  base::Async<Result<SchemaChangePlan>> plan_schema_changes(TableRef, const std::vector<SchemaChange>&) override
      VESK_STUBBED
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan&) override VESK_STUBBED
  base::Async<Result<std::int64_t>> count_rows(TableRef, std::vector<GridColumn>, const TableFilter&) override
      VESK_STUBBED
  base::Async<Result<TablePage>> fetch_page(TableRef, std::vector<GridColumn>, const PageRequest&) override
      VESK_STUBBED
  base::Async<Result<std::vector<std::string>>> distinct_values(TableRef, std::string, std::uint32_t) override
      VESK_STUBBED
  base::Async<Result<EnumLabels>> enum_labels(TableRef) override VESK_STUBBED
  base::Async<Result<RowSaveCounts>> save_table_rows(TableRef, std::vector<RowUpdate>, std::vector<RowInsert>,
                                                     std::vector<RowDelete>) override VESK_STUBBED
  base::Async<Result<RowSaveCounts>> save_rows(const std::vector<TableEdits>&) override VESK_STUBBED
  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement>, std::uint8_t, std::uint8_t,
                                             base::CancelHandle, base::UnboundedSender<RunEvent>,
                                             ScriptRunFor = {}) override
      VESK_STUBBED
  base::Async<void> close_pool() override VESK_STUBBED
  base::Async<Result<std::vector<RawRow>>> query_rows(std::string, std::vector<std::string>) override VESK_STUBBED
  base::Async<Result<std::uint64_t>> execute_cancelable(std::string) override VESK_STUBBED
  base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef) override VESK_STUBBED
  base::Async<Result<std::optional<std::string>>> reread_row(TableRef, std::vector<GridColumn>,
                                                             std::vector<std::string>, std::string) override
      VESK_STUBBED
#undef VESK_STUBBED

 protected:
  EngineKind kind_;
  bool read_only_;

 private:
  std::string unused_;
};

}  // namespace vesk::core::test
