#pragma once
// One range of rows of a held result, both ends included, by position in
// the result. The copy judges the ends against the rows it holds.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::server::params {

struct ResultRowRangeDto {
  std::uint64_t from = 0;
  std::uint64_t to = 0;

  friend bool operator==(const ResultRowRangeDto&, const ResultRowRangeDto&) = default;
};

VESK_PARAMS_TYPE(ResultRowRangeDto);

}  // namespace vesk::server::params
