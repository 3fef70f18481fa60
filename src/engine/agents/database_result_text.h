#pragma once
// Rows of a result as an agent reads them: a "database-result" block that
// marks its content as data, one compact JSON object of columns and rows,
// and a note on which rows were shown and how to get more. Every length is
// counted in characters; whenever the columns fit, the whole text stays
// within the character cap.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

struct ResultColumnText {
  std::string name;
  std::string type_name;
};

// A cell is NULL or the value's text form.
using ResultCellText = std::optional<std::string>;
using ResultRowText = std::vector<ResultCellText>;

struct RenderedResult {
  std::string text;
  std::uint64_t shown = 0;
  bool has_more = false;
};

// `rows` are the rows from `offset` onwards; `total` is the count the held
// result keeps; `more_in_database` says it stopped at its keeping limit.
RenderedResult render_database_result(std::string_view result_id, std::string_view connection_label,
                                      std::span<const ResultColumnText> columns,
                                      std::span<const ResultRowText> rows, std::uint64_t offset,
                                      std::uint64_t total, bool more_in_database, std::uint32_t row_cap,
                                      std::uint32_t char_cap);

}  // namespace vesk::engine
