#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/catalog/value_class.h"

namespace vesk::core {

// One column of a table as the grid, paging, counting, export and the filter
// language see it.
struct GridColumn {
  std::string name;
  std::string data_type;  // the engine's type text (MySQL DATA_TYPE, SQLite declared type)
  ValueClass value_class = ValueClass::Text;
  bool nullable = true;
  bool generated = false;  // computed by the database, never written
  std::optional<std::uint16_t> pk_ordinal;  // 1-based place in the row key

  friend bool operator==(const GridColumn&, const GridColumn&) = default;
};

}  // namespace vesk::core
