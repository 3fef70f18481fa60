#pragma once
// Exported rows on their way from an engine to the export writer, a batch at
// a time: the cells' bytes share one buffer, so a row costs no allocation of
// its own and the channel one message per batch.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/engine_records.h"

namespace vesk::core {

// One cell of a batch, as the encoders read it.
struct ExportCellView {
  ExportCellView() = default;
  ExportCellView(ExportCell::Kind k, std::string_view t) : kind(k), text(t) {}
  ExportCellView(const ExportCell& cell) : kind(cell.kind), text(cell.text) {}  // NOLINT: a cell is its own view

  ExportCell::Kind kind = ExportCell::Kind::Null;
  std::string_view text;
};

class ExportRows {
  struct Cell {
    ExportCell::Kind kind;
    std::size_t offset;
    std::size_t size;
  };

 public:
  // A batch is full at this many rows or cell bytes, whichever comes first:
  // the writer's channel holds a few batches, so both bound what is queued.
  static constexpr std::size_t batch_rows = 256;
  static constexpr std::size_t batch_bytes = 256 * 1024;

  class RowView {
   public:
    std::size_t size() const { return cells_.size(); }
    ExportCellView operator[](std::size_t i) const;

   private:
    friend class ExportRows;
    RowView(const ExportRows& rows, std::span<const Cell> cells) : rows_(&rows), cells_(cells) {}
    const ExportRows* rows_;
    std::span<const Cell> cells_;
  };

  std::size_t size() const { return row_ends_.size(); }
  bool empty() const { return row_ends_.empty(); }
  bool full() const { return size() >= batch_rows || text_.size() >= batch_bytes; }
  RowView row(std::size_t i) const;
  ExportRow row_copy(std::size_t i) const;

  void add_null() { cells_.push_back({ExportCell::Kind::Null, text_.size(), 0}); }
  void add_cell(ExportCell::Kind kind, std::string_view text);
  // A cell whose bytes the caller appends to `text()` first, from `start`.
  void add_appended(ExportCell::Kind kind, std::size_t start) {
    cells_.push_back({kind, start, text_.size() - start});
  }
  std::string& text() { return text_; }
  void end_row() { row_ends_.push_back(cells_.size()); }
  void add_row(const ExportRow& row);
  void clear();

 private:
  std::string text_;
  std::vector<Cell> cells_;
  std::vector<std::size_t> row_ends_;  // one past each row's last cell
};

// The sending end of an export's row channel for engines that make their rows
// one by one: rows are gathered and sent a batch at a time, in order.
class ExportRowBatcher {
 public:
  explicit ExportRowBatcher(base::BoundedSender<ExportRows> channel) : channel_(std::move(channel)) {}

  // The batch being filled.
  ExportRows& batch() { return batch_; }
  // Adds a row; sends the batch once it is full. False when the writer is gone.
  base::Async<bool> send(const ExportRow& row);
  // Sends the batch once it is full.
  base::Async<bool> send_if_full();
  // Sends whatever is gathered (nothing when the batch is empty).
  base::Async<bool> flush();

 private:
  base::BoundedSender<ExportRows> channel_;
  ExportRows batch_;
};

}  // namespace vesk::core
