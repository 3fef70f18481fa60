#pragma once
// How one column of an import's target is filled: its default, NULL, or the
// source column at a position counted from 0. Tagged by "kind"; the body is
// read from held entries, so `column` is read as a held number. Whether the
// position lies within the parsed headers is the import's check.

#include <cstdint>
#include <variant>

#include "server/params/params_type.h"

namespace vesk::server::params {

namespace mapping {
struct Default {
  friend bool operator==(const Default&, const Default&) = default;
};
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};
struct Source {
  std::uint32_t column = 0;
  friend bool operator==(const Source&, const Source&) = default;
};
}  // namespace mapping

using MappingDto = std::variant<mapping::Default, mapping::Null, mapping::Source>;

VESK_PARAMS_TYPE(MappingDto);

}  // namespace vesk::server::params
