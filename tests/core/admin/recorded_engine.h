#pragma once
// An engine that answers administration statements with recorded rows: each
// statement is matched by a fragment of its text, and every statement, its
// parameters and every executed text are kept in order. Operations that
// administration does not use throw.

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

class RecordedEngine final : public Engine {
 public:
  explicit RecordedEngine(EngineKind kind, bool read_only = false) : kind_(kind), read_only_(read_only) {}

  struct Answer {
    std::string fragment;  // the first answer whose fragment the statement holds is given
    Result<std::vector<RawRow>> rows;
  };
  struct Query {
    std::string sql;
    std::vector<std::string> params;
  };

  Result<std::string> version = std::string("Recorded 1.0");
  std::vector<Answer> answers;
  Result<std::uint64_t> execute_answer = std::uint64_t{0};
  std::vector<Query> queries;
  std::vector<std::string> executed;

  void answer(std::string fragment, Result<std::vector<RawRow>> rows) {
    answers.push_back(Answer{std::move(fragment), std::move(rows)});
  }

  EngineKind kind() const override { return kind_; }
  bool read_only() const override { return read_only_; }

  base::Async<Result<std::string>> server_version() override { co_return version; }

  base::Async<Result<std::vector<RawRow>>> query_rows(std::string sql, std::vector<std::string> params) override {
    queries.push_back(Query{sql, std::move(params)});
    for (const auto& answer : answers) {
      if (sql.find(answer.fragment) != std::string::npos) co_return answer.rows;
    }
    co_return std::vector<RawRow>{};
  }

  base::Async<Result<std::uint64_t>> execute_cancelable(std::string sql) override {
    executed.push_back(std::move(sql));
    co_return execute_answer;
  }

  std::string debug_string() const override { return "RecordedEngine"; }

#define VESK_UNUSED_BY_ADMIN { throw std::logic_error("not used by administration"); }
  base::Async<Result<void>> check_atomic_edits(TableRef) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<void>> export_rows(TableRef, std::vector<GridColumn>, const ExportRequest&, base::CancelHandle,
                                        base::BoundedSender<ExportRows>,
                                        base::UnboundedSender<core::TransferProgress>) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<ObjectList>> list_objects() override VESK_UNUSED_BY_ADMIN
  base::Async<Result<ObjectChangePlan>> review_object_change(const ObjectRef&, std::optional<std::string>) override
      VESK_UNUSED_BY_ADMIN
  base::Async<Result<ApplyOutcome>> apply_object_change(const ObjectChangePlan&) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<std::shared_ptr<SqlSession>>> open_sql_session(std::uint8_t, std::uint8_t) override
      VESK_UNUSED_BY_ADMIN
  base::Async<Result<std::vector<TableEntry>>> list_tables() override VESK_UNUSED_BY_ADMIN
  base::Async<Result<std::vector<GridColumn>>> grid_columns(TableRef) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<TableStructure>> table_structure(TableRef) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<std::vector<TableForeignKey>>> foreign_keys() override VESK_UNUSED_BY_ADMIN
  base::Async<Result<CatalogSnapshot>> all_columns() override VESK_UNUSED_BY_ADMIN
  base::Async<Result<SchemaChangePlan>> plan_schema_change(TableRef, const SchemaChange&) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<SchemaChangePlan>> plan_schema_changes(TableRef, const std::vector<SchemaChange>&) override
      VESK_UNUSED_BY_ADMIN
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan&) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<std::int64_t>> count_rows(TableRef, std::vector<GridColumn>, const TableFilter&) override
      VESK_UNUSED_BY_ADMIN
  base::Async<Result<TablePage>> fetch_page(TableRef, std::vector<GridColumn>, const PageRequest&) override
      VESK_UNUSED_BY_ADMIN
  base::Async<Result<std::vector<std::string>>> distinct_values(TableRef, std::string, std::uint32_t) override
      VESK_UNUSED_BY_ADMIN
  base::Async<Result<EnumLabels>> enum_labels(TableRef) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<RowSaveCounts>> save_table_rows(TableRef, const std::vector<RowUpdate>&,
                                                     const std::vector<RowInsert>&,
                                                     const std::vector<RowDelete>&) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<RowSaveCounts>> save_rows(const std::vector<TableEdits>&) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<RunSummary>> run_script(std::span<const ScriptStatement>, std::uint8_t, std::uint8_t,
                                             base::CancelHandle, base::UnboundedSender<RunEvent>) override
      VESK_UNUSED_BY_ADMIN
  base::Async<void> close_pool() override VESK_UNUSED_BY_ADMIN
  base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(TableRef) override VESK_UNUSED_BY_ADMIN
  base::Async<Result<std::optional<std::string>>> reread_row(TableRef, std::vector<GridColumn>,
                                                             std::vector<std::string>, std::string) override
      VESK_UNUSED_BY_ADMIN
#undef VESK_UNUSED_BY_ADMIN

 private:
  EngineKind kind_;
  bool read_only_;
};

// A recorded row from cell texts; std::nullopt stands for SQL NULL.
inline RawRow row(std::initializer_list<std::optional<std::string>> cells) { return RawRow(cells); }

}  // namespace vesk::core::test
