#include "engine/tables/table_draft.h"

namespace vesk::engine {

std::uint64_t row_size(const RowValues& values) {
  std::uint64_t size = 0;
  for (const Cell& cell : values) {
    if (cell) size += cell->size();
  }
  return size;
}

}  // namespace vesk::engine
