#pragma once
// The headings and the JSON text of the row sheet: which cell names the
// row (a name, title, email or label column, else its key), and the row as
// one JSON object with the cells that are not loaded whole left out.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct RowSheet {
  std::string title;
  std::optional<std::string> subtitle;
  std::string json;
  std::vector<std::string> json_omitted;  // columns whose cell is cut or binary

  friend bool operator==(const RowSheet&, const RowSheet&) = default;
};

// `values` are the row's current cells, one per column.
RowSheet row_sheet(std::span<const TableColumn> columns, const RowValues& values);

}  // namespace vesk::engine
