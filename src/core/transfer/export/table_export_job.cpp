/*
 * Runs one table export: it loads the columns, checks the request against them, then lets a
 * database reader and a file writer work at the same time, joined by a bounded channel. Selected
 * rows become filters on their key columns and are read in groups; otherwise the request's filter
 * goes to the engine in a single read. The reader runs in the job's own coroutine and the writer
 * in a spawned task, which finishes once the last sender is gone. The destination is touched only
 * by the final rename, after both sides have succeeded.
 */
#include "core/transfer/export/table_export_job.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include <boost/asio/this_coro.hpp>

#include "base/async/task.h"
#include "base/text/random_uuid.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/export_rows.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "core/sql/sql_words.h"
#include "core/transfer/export/insert_columns.h"

namespace vesk::core {

namespace {

using SelectedRow = std::vector<std::optional<std::string>>;
using Key = std::vector<std::string>;

// In lower case, because has_spatial_column compares them with the lowered type name as a whole.
constexpr std::string_view spatial_type_names[] = {
    "point",      "polygon",      "geometry",        "linestring",
    "multipoint", "multipolygon", "multilinestring", "geometrycollection",
};

// Removes the temporary file on every way out but the rename, including a
// job task that is dropped mid-export.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  // Not copyable: with two owners, one could remove the file while the other still needs it.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    // An empty path means the file was released. The result is ignored, as the file may never have
    // been created.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// The same folder keeps the final rename within one file system, which rename() requires. The
// random part avoids a clash with another export, since the writer refuses a path that exists.
std::string temporary_path_beside(const std::filesystem::path& folder) {
  const std::string name = ".vesk-export-" + base::new_random_uuid() + ".tmp";
  return (folder / name).string();
}

// The distinct keys of the selected rows, in first-seen order.
Result<std::vector<Key>> selected_keys(const std::vector<SelectedRow>& rows,
                                       std::span<const std::pair<std::size_t, const ExportColumn*>> key_columns) {
  std::vector<Key> keys;
  std::set<Key> seen;
  for (const SelectedRow& row : rows) {
    Key key;
    key.reserve(key_columns.size());
    for (const auto& [position, column] : key_columns) {
      // Unchecked access: run_export_job has compared every row's width with the column list
      // before this runs.
      const std::optional<std::string>& value = row[position];
      // One such key fails the whole export, so that no selected row is missing from the file
      // unnoticed.
      if (!value || is_binary_cell_text(*value)) {
        return fail(VeskError::other("A selected row has an unsupported key. Export the filtered or entire table instead."));
      }
      key.push_back(*value);
    }
    // The set takes a copy and tells whether the key is new; only then is the key moved to the
    // result. Keys 7, 3, 7 give 7, 3.
    if (seen.insert(key).second) keys.push_back(std::move(key));
  }
  return keys;
}

// The selected rows name their keys either as whole rows of the table's
// columns, or by the key columns alone: the key's place in a selected row
// and its column, or none when a named column is gone.
std::optional<std::vector<std::pair<std::size_t, const ExportColumn*>>> selected_key_columns(
    const TableExportRequest& request, const std::vector<ExportColumn>& columns) {
  const std::vector<std::string>& named = *request.selected_columns;
  // This form of std::equal also compares the lengths, so whole rows need the same names in the
  // same order. With columns id and name, the selection "id, name" is a whole row, while "id"
  // alone is taken as a key.
  const bool whole_rows = std::equal(columns.begin(), columns.end(), named.begin(), named.end(),
                                     [](const ExportColumn& column, const std::string& name) { return column.name == name; });
  if (whole_rows) return key_column_positions(columns);
  std::vector<std::pair<std::size_t, const ExportColumn*>> keys;
  for (std::size_t i = 0; i < named.size(); ++i) {
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const ExportColumn& c) { return c.name == named[i]; });
    if (column == columns.end()) return std::nullopt;
    // Points into `columns`, which must stay alive and unresized while the result is in use.
    keys.emplace_back(i, &*column);
  }
  return keys;
}

base::Async<Result<void>> export_selected_rows(Engine& engine, const TableExportRequest& request,
                                               const std::vector<ExportColumn>& columns, base::CancelHandle cancel,
                                               base::BoundedSender<ExportRows> rows,
                                               base::UnboundedSender<TransferProgress> progress) {
  const auto key_columns = request.selected_columns ? selected_key_columns(request, columns).value_or(
                                                          std::vector<std::pair<std::size_t, const ExportColumn*>>())
                                                    : key_column_positions(columns);
  // Reached by whole rows of a table without a primary key: nothing would identify the rows to
  // read.
  if (key_columns.empty()) co_return fail(VeskError::other("Selected export requires a primary key"));
  Result<std::vector<Key>> keys = selected_keys(*request.selected_rows, key_columns);
  if (!keys) co_return fail(std::move(keys.error()));
  // 250 keys make three reads: 0 to 99, 100 to 199 and 200 to 249. An empty selection makes none
  // and succeeds with no rows.
  for (std::size_t start = 0; start < keys->size(); start += export_keys_per_read) {
    const std::size_t end = std::min(keys->size(), start + export_keys_per_read);
    ExportRequest read;
    read.utc_timestamps = request.format == ExportFormat::Sql;
    for (std::size_t k = start; k < end; ++k) {
      // One group of conditions per key, with one condition per key column: two keys of two
      // columns put two groups of two into any_of.
      std::vector<FilterCondition> conditions;
      for (std::size_t c = 0; c < key_columns.size(); ++c) {
        conditions.push_back({key_columns[c].second->name, (*keys)[k][c], FilterOp::KeyEquals});
      }
      read.filter.any_of.push_back(std::move(conditions));
    }
    // The handle and both senders are not moved, since the next group needs them again.
    Result<void> chunk = co_await engine.export_rows(request.table, columns, read, cancel, rows, progress);
    if (!chunk) co_return chunk;
  }
  co_return Result<void>();
}

base::Async<Result<void>> produce_rows(Engine& engine, const TableExportRequest& request,
                                       const std::vector<ExportColumn>& columns, base::CancelHandle cancel,
                                       base::BoundedSender<ExportRows> rows,
                                       base::UnboundedSender<TransferProgress> progress) {
  // A selection takes precedence: the request's filter is not applied to it.
  if (request.selected_rows) {
    co_return co_await export_selected_rows(engine, request, columns, std::move(cancel), std::move(rows),
                                            std::move(progress));
  }
  ExportRequest read;
  read.filter = request.filter;
  // Matches the UTC time zone that a MySQL export sets at the top of its SQL file; the two must
  // change together.
  read.utc_timestamps = request.format == ExportFormat::Sql;
  co_return co_await engine.export_rows(request.table, columns, read, std::move(cancel), std::move(rows),
                                        std::move(progress));
}

}  // namespace

bool has_spatial_column(std::span<const ExportColumn> columns) {
  for (const ExportColumn& column : columns) {
    const std::string lowered = ascii_lower(column.data_type);
    for (std::string_view name : spatial_type_names) {
      if (lowered == name) return true;
    }
  }
  return false;
}

std::vector<std::pair<std::size_t, const ExportColumn*>> key_column_positions(std::span<const ExportColumn> columns) {
  std::vector<std::pair<std::size_t, const ExportColumn*>> keys;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A position is the index in `columns`, and the pointer refers to the caller's storage, which
    // must outlive the result.
    if (columns[i].pk_ordinal) keys.emplace_back(i, &columns[i]);
  }
  return keys;
}

base::Async<Result<TransferDone>> run_export_job(EngineHandle engine, TableExportRequest request,
                                                 base::CancelHandle cancel,
                                                 base::UnboundedSender<TransferProgress> progress) {
  Result<std::vector<GridColumn>> grid = co_await engine->grid_columns(request.table);
  if (!grid) co_return fail(std::move(grid.error()));
  std::vector<ExportColumn> columns = std::move(*grid);

  // Checked before any file exists; export_selected_rows relies on it when it treats a missing
  // result as an empty key list.
  if (request.selected_columns && !selected_key_columns(request, columns)) {
    co_return fail(VeskError::other("The table columns changed. Select the rows again before exporting."));
  }
  const EngineKind kind = engine->kind();
  bool override_identity = false;
  if (request.format == ExportFormat::Sql) {
    if (kind == EngineKind::MySql && has_spatial_column(columns)) {
      co_return fail(VeskError::other(
          "SQL export does not support MySQL spatial columns. Use CSV or JSON to export their binary representation."));
    }
    Result<TableStructure> structure = co_await engine->table_structure(request.table);
    if (!structure) co_return fail(std::move(structure.error()));
    // Changes `columns` in place, so it must come before they are copied to the writer and passed
    // to the reader: both have to agree on which columns are generated.
    override_identity = keep_identity_columns(columns, *structure);
  }
  if (request.selected_rows) {
    for (const SelectedRow& row : *request.selected_rows) {
      // A selected row is as wide as the names sent with it, or as the table when none were sent.
      const std::size_t width = request.selected_columns ? request.selected_columns->size() : columns.size();
      if (row.size() != width) {
        co_return fail(VeskError::other("The table columns changed. Select rows again before exporting."));
      }
    }
  }
  const std::filesystem::path folder = std::filesystem::path(request.destination).parent_path();
  // A bare name such as "a.csv" has no parent path and is refused; "/data/a.csv" gives "/data".
  if (folder.empty()) co_return fail(VeskError::other("Choose a destination folder"));

  // Declared before the writer and so destroyed after it: on an early exit the writer task is
  // dropped first, then the file is removed.
  TemporaryFile temporary(temporary_path_beside(folder));
  auto [row_sender, row_receiver] = base::bounded_channel<ExportRows>(export_row_channel_capacity);
  ExportFileInput input{temporary.path(), columns,          request.table, kind,
                        request.format,   request.options, override_identity, cancel, std::move(row_receiver)};
  input.progress = progress;
  const auto executor = co_await boost::asio::this_coro::executor;
  base::Async<Result<std::uint64_t>> writing = write_export_file(std::move(input));
  // The writer has to be running before the rows are produced, or the reader would fill the
  // channel and wait forever.
  base::AbortOnDrop<Result<std::uint64_t>> writer(base::spawn(executor, std::move(writing)));

  // The job keeps its own sender beside the one passed in. The block below drops it; otherwise the
  // writer would never see the channel close and the join would not return. A failed read is kept
  // for later, so that the writer is joined first.
  Result<void> produced = co_await produce_rows(*engine, request, columns, cancel, row_sender, progress);
  { auto closing = std::move(row_sender); }
  base::JoinResult<Result<std::uint64_t>> written = co_await std::move(writer).join();

  if (!written) co_return fail(VeskError::other("The export writer failed"));
  // The writer's error comes before the reader's: when the writer stops early its receiver goes
  // away, and a failure on the reading side can be a mere consequence.
  if (!*written) co_return fail(std::move(written->error()));
  if (!produced) co_return fail(std::move(produced.error()));
  // A cancellation may arrive after the last row was encoded, where the writer no longer looks for
  // it; this is the last point at which the destination is still untouched.
  if (cancel.is_cancelled()) co_return fail(VeskError(ErrorKind::Cancelled, "Export canceled"));
  // On POSIX systems rename() replaces an existing destination in one step, so a reader of that
  // path finds either the old file or the complete new one.
  if (std::rename(temporary.path().c_str(), request.destination.c_str()) != 0) {
    co_return fail(VeskError::other("Could not finish export: " + std::error_code(errno, std::generic_category()).message()));
  }
  // The temporary name is gone after the rename, so the destructor must have nothing left to
  // remove.
  temporary.release();
  co_return TransferDone{"Exported " + std::to_string(**written) + " rows", **written};
}

}  // namespace vesk::core
