#pragma once
// What one cell of a staged new row is set to: the column's default, NULL,
// or a typed text. Tagged by "kind" on the wire.

#include <variant>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace insert_cell {
struct Default {
  friend bool operator==(const Default&, const Default&) = default;
};
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};
struct Value {
  Text value;
  friend bool operator==(const Value&, const Value&) = default;
};
}  // namespace insert_cell

using InsertCellDto = std::variant<insert_cell::Default, insert_cell::Null, insert_cell::Value>;

VESK_PARAMS_TYPE(InsertCellDto);

}  // namespace vesk::server::params
