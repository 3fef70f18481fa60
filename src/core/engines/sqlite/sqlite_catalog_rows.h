#pragma once
// Reading the rows of the catalog queries, which the driver gives as
// optional texts (numbers in SQLite's text form).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"

namespace vesk::core {

using CatalogRow = std::vector<std::optional<std::string>>;

// The mapped error of a column that should hold a text and holds NULL.
VeskError unreadable_catalog_column(std::string_view column);

// The text of a column, or `unreadable_catalog_column`.
Result<std::string> catalog_text(const CatalogRow& row, std::size_t index, std::string_view column);

// The integer of a column; 0 for NULL or a text that is no integer.
std::int64_t catalog_integer(const CatalogRow& row, std::size_t index);

}  // namespace vesk::core
