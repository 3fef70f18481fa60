#pragma once
// A suggestion of the table search bar as the front end sends it back when
// the owner picks it: a column, an operator, a value for the chosen column,
// or a value for any column. Tagged by "kind"; held inside a search input,
// the tag may also be the variant's position.

#include <variant>

#include "server/params/filter_dto.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace search_pick {
struct Column {
  Text name;
  friend bool operator==(const Column&, const Column&) = default;
};
struct Operator {
  FilterOp op = FilterOp::Contains;
  friend bool operator==(const Operator&, const Operator&) = default;
};
struct Value {
  Text value;
  friend bool operator==(const Value&, const Value&) = default;
};
struct Any {
  Text value;
  friend bool operator==(const Any&, const Any&) = default;
};
}  // namespace search_pick

using SearchPickDto = std::variant<search_pick::Column, search_pick::Operator, search_pick::Value, search_pick::Any>;

VESK_PARAMS_TYPE(SearchPickDto);

}  // namespace vesk::server::params
