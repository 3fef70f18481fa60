#pragma once
// What a fill writes into the selected cells: one value (none meaning SQL
// NULL), or the first selected row copied down, or the first selected
// column copied right. Tagged by "kind"; the words are matched exactly.

#include <optional>
#include <variant>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace fill_source {
struct Value {
  std::optional<Text> value;  // absent or null: SQL NULL
  friend bool operator==(const Value&, const Value&) = default;
};
struct Down {
  friend bool operator==(const Down&, const Down&) = default;
};
struct Right {
  friend bool operator==(const Right&, const Right&) = default;
};
}  // namespace fill_source

using FillSourceDto = std::variant<fill_source::Value, fill_source::Down, fill_source::Right>;

VESK_PARAMS_TYPE(FillSourceDto);

}  // namespace vesk::server::params
