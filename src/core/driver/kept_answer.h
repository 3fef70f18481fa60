#pragma once
// The bound on a server's answer that the app keeps whole (catalog lists, a
// table's structure, the version, counts, a row's detail, the designer's
// reads, the search): far above any real catalog, so only a server that
// lies, or sends without end, meets it. It holds while the rows arrive.

#include <cstddef>
#include <optional>
#include <string>

#include "core/error/db_client_error.h"

namespace vesk::core {

inline constexpr std::size_t kept_answer_rows = 4'000'000;
inline constexpr std::size_t kept_answer_bytes = std::size_t{256} << 20;

// What one reading keeps, counted row by row.
class KeptAnswer {
 public:
  // One more row holding `bytes`; false once the answer passed the bound.
  bool keep(std::size_t bytes) {
    ++rows_;
    bytes_ += bytes;
    return rows_ <= kept_answer_rows && bytes_ <= kept_answer_bytes;
  }

  // What a reading past the bound fails with.
  static DbClientError too_large();

 private:
  std::size_t rows_ = 0;
  std::size_t bytes_ = 0;
};

// What a kept cell holds: its text and its place in the row.
inline std::size_t held_bytes(const std::optional<std::string>& cell) {
  return sizeof cell + (cell ? cell->size() : 0);
}

}  // namespace vesk::core
