/*
 * Hands out draft stamps from one process-wide counter, the first being 1, where relaxed ordering
 * keeps stamps unique but orders no other memory; also sizes rows.
 */
#include "engine/tables/table_draft.h"

#include <atomic>

namespace vesk::engine {

namespace {

std::atomic<std::uint64_t> draft_stamp{0};

}  // namespace

std::uint64_t draft_stamp_now() { return draft_stamp.load(std::memory_order_relaxed); }
std::uint64_t next_draft_stamp() { return draft_stamp.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint64_t row_size(const RowValues& values) {
  std::uint64_t size = 0;
  for (const Cell& cell : values) {
    if (cell) size += cell->size();
  }
  return size;
}

}  // namespace vesk::engine
