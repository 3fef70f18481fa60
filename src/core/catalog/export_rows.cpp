/*
 * Packs rows into flat batches and passes them to a channel. Adding a cell extends the shared text
 * and the cell list, and ending a row records where its cells stop; the batcher sends the batch
 * when it is full, and a last `flush` is needed for the rows left over.
 */
#include "core/catalog/export_rows.h"

#include <utility>

namespace vesk::core {

ExportCellView ExportRows::RowView::operator[](std::size_t i) const {
  const Cell& cell = cells_[i];
  // Cells keep offsets because the buffer may move as it grows; a view taken here holds only while
  // the batch is unchanged.
  return {cell.kind, std::string_view(rows_->text_).substr(cell.offset, cell.size)};
}

ExportRows::RowView ExportRows::row(std::size_t i) const {
  // With row ends {3, 5}, row 1 is cells 3 and 4.
  const std::size_t begin = i == 0 ? 0 : row_ends_[i - 1];
  return RowView(*this, std::span<const Cell>(cells_).subspan(begin, row_ends_[i] - begin));
}

ExportRow ExportRows::row_copy(std::size_t i) const {
  const RowView view = row(i);
  ExportRow copy;
  copy.cells.reserve(view.size());
  for (std::size_t c = 0; c < view.size(); ++c) {
    const ExportCellView cell = view[c];
    copy.cells.push_back(ExportCell{cell.kind, std::string(cell.text)});
  }
  return copy;
}

void ExportRows::add_cell(ExportCell::Kind kind, std::string_view text) {
  const std::size_t start = text_.size();
  text_.append(text);
  cells_.push_back({kind, start, text.size()});
}

void ExportRows::add_row(const ExportRow& row) {
  for (const ExportCell& cell : row.cells) add_cell(cell.kind, cell.text);
  end_row();
}

void ExportRows::clear() {
  text_.clear();
  cells_.clear();
  row_ends_.clear();
}

base::Async<bool> ExportRowBatcher::send(const ExportRow& row) {
  batch_.add_row(row);
  co_return co_await send_if_full();
}

base::Async<bool> ExportRowBatcher::send_if_full() {
  if (!batch_.full()) co_return true;
  co_return co_await flush();
}

base::Async<bool> ExportRowBatcher::flush() {
  // Nothing is sent, but the caller still learns whether the receiver is gone.
  if (batch_.empty()) co_return !channel_.is_closed();
  co_return co_await channel_.send(std::exchange(batch_, ExportRows()));
}

}  // namespace vesk::core
