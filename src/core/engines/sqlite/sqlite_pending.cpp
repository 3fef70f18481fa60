// The catalog, table-data, row-save and export operations still to come
// answer that they are not available.

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/object_list.h"
#include "core/dialect/save_plan.h"
#include "core/engines/sqlite/sqlite_engine.h"

namespace vesk::core {

namespace {

// The one answer shared by the methods below: the same message for each, with the method's name as
// the detail. `T` lets it fit any result type, void included. Being a coroutine, it keeps only the
// view and not the characters, so `operation` must outlive it; string literals do.
template <class T>
base::Async<Result<T>> unavailable(std::string_view operation) {
  co_return fail(VeskError(ErrorKind::Other, "This operation is not available for SQLite connections yet")
                     .with_detail(std::string(operation)));
}

}  // namespace

base::Async<Result<void>> SqliteEngine::export_rows(TableRef, std::vector<GridColumn>, const ExportRequest&,
                                                    base::CancelHandle, base::BoundedSender<ExportRow>,
                                                    base::UnboundedSender<std::uint64_t>) {
  return unavailable<void>("export_rows");
}
// There is no co_await here, so the method is not a coroutine itself: it hands the operation from
// `unavailable` to the caller, who sees the error on awaiting it.
base::Async<Result<ObjectList>> SqliteEngine::list_objects() { return unavailable<ObjectList>("list_objects"); }
base::Async<Result<std::string>> SqliteEngine::server_version() { return unavailable<std::string>("server_version"); }
base::Async<Result<std::vector<TableEntry>>> SqliteEngine::list_tables() {
  return unavailable<std::vector<TableEntry>>("list_tables");
}
base::Async<Result<std::vector<GridColumn>>> SqliteEngine::grid_columns(TableRef) {
  return unavailable<std::vector<GridColumn>>("grid_columns");
}
base::Async<Result<TableStructure>> SqliteEngine::table_structure(TableRef) {
  return unavailable<TableStructure>("table_structure");
}
// This asks for the keys of the whole database, whereas `load_sqlite_foreign_keys` reads one table
// on a connection its caller provides.
base::Async<Result<std::vector<TableForeignKey>>> SqliteEngine::foreign_keys() {
  return unavailable<std::vector<TableForeignKey>>("foreign_keys");
}
// An error and not a count of 0, which a caller would take for an empty table.
base::Async<Result<std::int64_t>> SqliteEngine::count_rows(TableRef, std::vector<GridColumn>, const TableFilter&) {
  return unavailable<std::int64_t>("count_rows");
}
base::Async<Result<TablePage>> SqliteEngine::fetch_page(TableRef, std::vector<GridColumn>, const PageRequest&) {
  return unavailable<TablePage>("fetch_page");
}
// An empty list would likewise read as a column without values.
base::Async<Result<std::vector<std::string>>> SqliteEngine::distinct_values(TableRef, std::string, std::uint32_t) {
  return unavailable<std::vector<std::string>>("distinct_values");
}
base::Async<Result<RowSaveCounts>> SqliteEngine::save_table_rows(TableRef, const std::vector<RowUpdate>&,
                                                                 const std::vector<RowInsert>&,
                                                                 const std::vector<RowDelete>&) {
  return unavailable<RowSaveCounts>("save_table_rows");
}
// The edits are not looked at and no connection is taken, so the error also means that nothing was
// written.
base::Async<Result<RowSaveCounts>> SqliteEngine::save_rows(const std::vector<TableEdits>&) {
  return unavailable<RowSaveCounts>("save_rows");
}

}  // namespace vesk::core
