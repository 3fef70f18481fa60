#pragma once
// How an import writes its rows: appended, or merged into the table by the
// key columns named. Tagged by "kind"; the body is read from held entries.

#include <variant>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace import_mode {
struct Append {
  friend bool operator==(const Append&, const Append&) = default;
};
struct Upsert {
  std::vector<Text> columns;
  friend bool operator==(const Upsert&, const Upsert&) = default;
};
}  // namespace import_mode

using ImportModeDto = std::variant<import_mode::Append, import_mode::Upsert>;

VESK_PARAMS_TYPE(ImportModeDto);

}  // namespace vesk::server::params
