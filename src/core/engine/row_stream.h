#pragma once
// Where the rows of a statement read once go, a piece at a time, on their
// way to a reader on the other side of the core request channel: an export
// of every row of a held result. The channel is bounded, so what is held
// between the server and the file is a few pieces, whatever the result.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/engine/statement_outcome.h"

namespace vesk::core {

using RowPiece = std::vector<Row>;

inline constexpr std::size_t row_piece_rows = 5'000;

class RowStream {
 public:
  // `stop` is cancelled once nobody takes the pieces any more, so that
  // whoever watches it stops the statement on the server. `in_transaction`:
  // the connection's own transaction is open around the reading.
  RowStream(base::BoundedSender<RowPiece> pieces, base::CancelHandle stop, bool in_transaction,
            std::size_t piece_rows = row_piece_rows)
      : pieces_(std::move(pieces)), stop_(std::move(stop)), in_transaction_(in_transaction), piece_rows_(piece_rows) {
    piece_.reserve(piece_rows_);
  }

  bool in_transaction() const { return in_transaction_; }
  std::size_t piece_rows() const { return piece_rows_; }
  // Rows handed over so far.
  std::uint64_t rows() const { return rows_; }
  // Nobody takes rows any more, or the reading was cancelled: the engine
  // reads what the server still sends and drops it.
  bool stopped() const { return stopped_ || stop_.is_cancelled(); }

  // Adds a row, sending the piece once it is full.
  base::Async<void> add(Row row) {
    if (put(std::move(row))) co_await flush();
  }
  // Adds a row without sending, for a reader that cannot wait where it
  // reads; true once the piece is full and `flush` is due.
  bool put(Row row) {
    if (stopped()) return false;
    piece_.push_back(std::move(row));
    return piece_.size() >= piece_rows_;
  }

  // Adds rows read together; a whole piece read on its own goes as it is.
  base::Async<void> add_piece(RowPiece rows) {
    if (stopped()) co_return;
    if (piece_.empty() && rows.size() == piece_rows_) {
      piece_ = std::move(rows);
      co_await flush();
      co_return;
    }
    for (Row& row : rows) {
      if (put(std::move(row))) co_await flush();
    }
  }
  // Sends what is gathered; nothing when it is empty.
  base::Async<void> flush() {
    if (piece_.empty() || stopped()) co_return;
    const std::size_t count = piece_.size();
    RowPiece piece = std::exchange(piece_, RowPiece());
    piece_.reserve(piece_rows_);
    if (!co_await pieces_.send(std::move(piece))) {
      stopped_ = true;
      stop_.cancel();
      co_return;
    }
    rows_ += count;
  }

 private:
  base::BoundedSender<RowPiece> pieces_;
  base::CancelHandle stop_;
  bool in_transaction_ = false;
  std::size_t piece_rows_ = row_piece_rows;
  RowPiece piece_;
  std::uint64_t rows_ = 0;
  bool stopped_ = false;
};

}  // namespace vesk::core
