/*
 * Turns a selection of a held result into clipboard text. The request's row ranges are positions
 * in the sorted and filtered view, which are mapped back to the held rows, and its columns are
 * indexes into the result. A single cell is returned bare; a block is picked out row by row and
 * handed to the text renderer. Limits on rows, cells and bytes are tested before the block is
 * copied, with one last test on the finished text. Delimited text is also remembered as the last
 * copy.
 */
#include "engine/results/result_copy.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/dialect/cell_texts.h"
#include "engine/clipboard/last_copy.h"
#include "engine/results/held_result_source.h"
#include "engine/results/result_text.h"
#include "engine/results/text_settings.h"
#include "engine/runs/count_text.h"
#include "engine/settings/settings_cache.h"

namespace vesk::engine {

namespace {

core::VeskError other(std::string message) { return core::VeskError::other(std::move(message)); }

core::VeskError too_many_rows() {
  return other(fmt::format("Too many rows to copy at once: the most is {}. Select fewer rows, or export the result "
                           "to a file.",
                           format_thousands(max_copy_rows)));
}

core::VeskError too_much_text() {
  return other(fmt::format("That is more than {} MiB of text, which is too much to copy at once. Select less, or "
                           "export the result to a file.",
                           max_copy_bytes / (1024 * 1024)));
}

constexpr std::string_view rows_gone = "The selected rows are no longer in the result";

// Stays at the largest value instead of wrapping round to a small one that would pass a limit
// test.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The view positions the ranges select, in order.
core::Result<std::vector<std::uint64_t>> selected_positions(const std::optional<std::vector<ResultRowRange>>& ranges,
                                                            std::uint64_t view_size) {
  std::vector<std::uint64_t> positions;
  if (!ranges) {
    if (view_size > max_copy_rows) return core::fail(too_many_rows());
    positions.resize(view_size);
    for (std::uint64_t i = 0; i < view_size; ++i) positions[i] = i;
    return positions;
  }
  if (ranges->empty()) return core::fail(other("Select the rows to copy"));
  std::uint64_t total = 0;
  for (const ResultRowRange& range : *ranges) {
    if (total > max_copy_rows) return core::fail(too_many_rows());
    // Both ends are included, so 2 to 4 is 3 rows. With to below view_size neither the count nor
    // the loop below can wrap. Ranges that overlap are not merged: 0 to 2 and 2 to 3 give 0, 1, 2,
    // 2, 3 and count as 5.
    if (range.to < range.from || range.to >= view_size) return core::fail(other(std::string(rows_gone)));
    total = saturating_add(total, range.to - range.from + 1);
  }
  if (total > max_copy_rows) return core::fail(too_many_rows());
  // Reserved after the limit test, so a huge request takes no memory.
  positions.reserve(total);
  for (const ResultRowRange& range : *ranges) {
    for (std::uint64_t i = range.from; i <= range.to; ++i) positions.push_back(i);
  }
  return positions;
}

// Keeps the order asked for and drops repeats: 2, 0, 2 gives 2, 0. An empty list stands for every
// column, and one index out of range fails the request.
core::Result<std::vector<std::uint64_t>> selected_columns(const std::vector<std::uint64_t>& asked,
                                                          std::uint64_t count) {
  std::vector<std::uint64_t> columns;
  if (asked.empty()) {
    for (std::uint64_t i = 0; i < count; ++i) columns.push_back(i);
    return columns;
  }
  for (std::uint64_t column : asked) {
    if (column >= count) {
      return core::fail(core::VeskError(core::ErrorKind::NotFound, fmt::format("Column {} does not exist", column)));
    }
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) columns.push_back(column);
  }
  return columns;
}

struct Form {
  ResultTextForm form = ResultTextForm::Csv;
  std::string_view delimiter = ",";
};

// The delimiter setting applies to Tsv alone: with another delimiter than a tab the text becomes
// Csv with that delimiter, while the Csv format keeps its comma. A value outside the cases falls
// to Markdown.
Form copy_form(core::CopyRowsFormat format, CopyDelimiter delimiter) {
  switch (format) {
    case core::CopyRowsFormat::Tsv:
      if (delimiter == CopyDelimiter::Tab) return {ResultTextForm::Tsv, "\t"};
      return {ResultTextForm::Csv, copy_delimiter_text(delimiter)};
    case core::CopyRowsFormat::Csv:
      return {ResultTextForm::Csv, ","};
    case core::CopyRowsFormat::Json:
      return {ResultTextForm::Json, ","};
    case core::CopyRowsFormat::Insert:
      return {ResultTextForm::Insert, ","};
    case core::CopyRowsFormat::Markdown:
      break;
  }
  return {ResultTextForm::Markdown, ","};
}

// A row shorter than the column list reads as null there. null_cell is static because a reference
// to it is returned.
const core::Cell& cell_at(const core::Row& row, std::uint64_t column) {
  static const core::Cell null_cell;
  return column < row.size() ? row[column] : null_cell;
}

}  // namespace

core::Result<ResultCopy> copy_result_rows(const EngineState& engine, const ResultCopyRequest& request) {
  core::Result<HeldResultSource> source = resolve_held_result(engine, request.run, request.index);
  if (!source) return core::fail(std::move(source.error()));
  const Settings settings = current_settings(engine);
  const std::string null_text(copy_null_text(settings.tables.copy_null_text));

  static const HeldRows no_rows;
  const HeldRows& held = source->rows ? *source->rows : no_rows;
  const std::string_view filter = request.filter ? std::string_view(*request.filter) : std::string_view();
  ViewOrder view;
  if (request.sort && request.sort->first >= source->columns.size()) {
    return core::fail(other("That column is not in the result"));
  }
  // With neither a sort nor a filter, view stays empty and a position is the held row's own index.
  if (request.sort || !filter.empty()) {
    view = sorted_filtered_view(*source->run, request.index, source->rows, request.sort, filter);
  }
  const std::uint64_t view_size = view ? view->size() : held.size();

  core::Result<std::vector<std::uint64_t>> positions = selected_positions(request.rows, view_size);
  if (!positions) return core::fail(std::move(positions.error()));
  core::Result<std::vector<std::uint64_t>> columns = selected_columns(request.columns, source->columns.size());
  if (!columns) return core::fail(std::move(columns.error()));
  auto held_row = [&](std::uint64_t position) -> const core::Row& { return held[view ? (*view)[position] : position]; };

  if (request.cell) {
    // Just the first selected row and column count here. A filter that passes no row leaves
    // positions empty when no ranges were given.
    if (positions->empty() || columns->empty()) return core::fail(other("Select a cell to copy"));
    const core::Cell& cell = cell_at(held_row(positions->front()), columns->front());
    if (cell && cell->size() > max_copy_bytes) return core::fail(too_much_text());
    std::string text = null_text;
    if (cell) {
      // Hex text from a binary cell is given with a 0x prefix; a null cell leaves the text as
      // null_text.
      if (auto digits = core::binary_cell_hex(*cell)) {
        text = "0x" + std::string(*digits);
      } else {
        text = core::unmarked_text(*cell);
      }
    }
    return ResultCopy{std::move(text), 1, false};
  }

  const std::uint64_t row_count = positions->size();
  const std::uint64_t column_count = columns->size();
  // Divides instead of multiplying, so no product can overflow. For 21 columns the bound is
  // 1,000,000 / 21 = 47,619 rows, so 50,000 rows are refused; for 20 it is exactly 50,000. The
  // zero test guards the division.
  if (column_count != 0 && row_count > max_copy_cells / column_count) {
    return core::fail(other(fmt::format("Too many cells to copy at once: the most is {} (rows times columns). Select "
                                        "fewer rows or columns, or export the result to a file.",
                                        format_thousands(max_copy_cells))));
  }
  // Adds up the held cells before any is copied; null cells add nothing. Delimiters, quotes and
  // names come on top, so the finished text is measured again below.
  std::uint64_t bytes = 0;
  for (std::uint64_t position : *positions) {
    const core::Row& row = held_row(position);
    for (std::uint64_t column : *columns) {
      if (const core::Cell& cell = cell_at(row, column)) bytes = saturating_add(bytes, cell->size());
    }
  }
  if (bytes > max_copy_bytes) return core::fail(too_much_text());

  std::vector<std::string> names;
  names.reserve(column_count);
  for (std::uint64_t column : *columns) names.push_back(source->columns[column].name);
  std::vector<core::Row> rows;
  rows.reserve(row_count);
  for (std::uint64_t position : *positions) {
    const core::Row& row = held_row(position);
    core::Row picked;
    picked.reserve(column_count);
    for (std::uint64_t column : *columns) picked.push_back(cell_at(row, column));
    rows.push_back(std::move(picked));
  }
  const Form form = copy_form(request.format, settings.tables.copy_delimiter);
  ResultTextInput input;
  input.form = form.form;
  input.delimiter = form.delimiter;
  input.engine = source->run->dialect;
  input.table = source->source_table;
  input.columns = &names;
  input.rows = &rows;
  input.options = TextOptions{null_text, false, false};
  std::string text = render_result_text(input);
  if (text.size() > max_copy_bytes) return core::fail(too_much_text());
  if (form.form == ResultTextForm::Csv || form.form == ResultTextForm::Tsv) {
    // The delimiter goes with the text; JSON, INSERT and Markdown texts leave the remembered copy
    // as it was.
    last_copied_text().remember(text, form.delimiter.empty() ? ',' : form.delimiter.front());
  }
  // Named ranges ask for just those rows, so such a copy is not partial even when the result is
  // capped.
  return ResultCopy{std::move(text), row_count, !request.rows && source->capped};
}

}  // namespace vesk::engine
