#pragma once
// Which rows of a table an export writes: all of them, those a query
// chooses, or rows the owner picked, each named by its values of a few key
// columns (none standing for SQL NULL). Tagged by "kind"; the body is read
// from held entries, so a failure inside it is reported at the scope.

#include <optional>
#include <variant>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/query_dto.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace export_scope {
struct All {
  friend bool operator==(const All&, const All&) = default;
};
struct Filtered {
  QueryDto query;
  friend bool operator==(const Filtered&, const Filtered&) = default;
};
// The reader leaves the row lengths to the export: a row need not hold one
// value per key column.
struct Selected {
  std::vector<Text> columns;
  std::vector<std::vector<std::optional<Text>>> rows;
  friend bool operator==(const Selected&, const Selected&) = default;
};
}  // namespace export_scope

using ExportScopeDto = std::variant<export_scope::All, export_scope::Filtered, export_scope::Selected>;

VESK_PARAMS_TYPE(ExportScopeDto);

}  // namespace vesk::server::params
