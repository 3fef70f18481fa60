#pragma once
// What a run keeps of the rows it reads. The owner's runs keep every value
// whole, up to the row cap. A run for a reader that is shown only the head
// of each value while the app holds its rows (an agent's) keeps each long
// value as its head and full length, as the grid keeps one, and its rows
// within a byte bound: past the bound a plain read stops and anything else
// is read to its end keeping no more rows, as at the row cap. Either way
// the run holds its bound plus the one row being read, whatever it selects.

#include <cstddef>
#include <string_view>

#include "core/engine/statement_outcome.h"

namespace vesk::core {

struct RowKeeping {
  bool cut_long_values = false;
  std::size_t byte_bound = 0;  // over all of a run's statements; 0 is none
};

// A kept value longer than this is cut to its head of `cut_prefix_units`
// characters and its full length.
inline constexpr std::size_t long_value_bytes = 8192;

// The heap a row holds: its cell slots plus text past the inline buffer.
std::size_t row_bytes(const Row& row);

// The cut cell text of a value over `long_value_bytes`; any other as it is.
Cell cut_long_value(Cell cell);

// The text cell of a value as the server sent it, invalid UTF-8 replaced and
// a text that begins with NUL marked; with `cut`, a long value is cut
// without a whole copy being made of it.
Cell text_cell(std::string_view raw, bool cut);

// What one run has kept so far against its keeping.
class RowAllowance {
 public:
  RowAllowance() = default;
  explicit RowAllowance(RowKeeping keeping) : keeping_(keeping) {}

  bool cuts() const { return keeping_.cut_long_values; }
  // A row was refused: none is kept from here on.
  bool spent() const { return spent_; }
  // Counts the row when it fits what is left; once one does not, no later
  // row is taken either, so a run never keeps rows out of order.
  bool admit(const Row& row);

 private:
  RowKeeping keeping_;
  std::size_t kept_ = 0;
  bool spent_ = false;
};

}  // namespace vesk::core
