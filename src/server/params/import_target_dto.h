#pragma once
// The table an import writes into: an existing one, or a new one to create
// with the column types the owner chose (none: the import picks them).
// Tagged by "kind"; the body is read from held entries.

#include <optional>
#include <variant>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace import_target {
struct Existing {
  Text schema;
  Text name;
  friend bool operator==(const Existing&, const Existing&) = default;
};
struct New {
  Text schema;
  Text name;
  std::optional<std::vector<Text>> types;  // one a source column; none apart from empty
  friend bool operator==(const New&, const New&) = default;
};
}  // namespace import_target

using ImportTargetDto = std::variant<import_target::Existing, import_target::New>;

VESK_PARAMS_TYPE(ImportTargetDto);

}  // namespace vesk::server::params
