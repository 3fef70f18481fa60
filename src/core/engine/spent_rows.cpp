/*
 * Keeps a short list of used row pieces under a mutex, so that one thread can leave them for
 * another to free.
 */
#include "core/engine/spent_rows.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vesk::core {

namespace {

constexpr std::size_t most_waiting_pieces = 4;

std::mutex spent_mutex;
std::vector<RowPiece> spent_pieces;

}  // namespace

void hand_back_rows(RowPiece piece) {
  {
    std::lock_guard guard(spent_mutex);
    if (spent_pieces.size() < most_waiting_pieces) {
      spent_pieces.push_back(std::move(piece));
      return;
    }
  }
  // Freed here, outside the lock.
  RowPiece freed = std::move(piece);
}

void drop_spent_rows() {
  std::vector<RowPiece> taken;
  {
    std::lock_guard guard(spent_mutex);
    if (spent_pieces.empty()) return;
    // `taken` is declared outside the guard's scope, so the rows are freed after the unlock.
    taken.swap(spent_pieces);
  }
}

}  // namespace vesk::core
