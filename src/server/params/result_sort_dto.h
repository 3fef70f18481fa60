#pragma once
// The order of a held result's rows by one column, by its position. Its
// direction words are "asc" and "desc", in lower case, unlike the "Asc" and
// "Desc" of a table query's `SortDir`.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::server::params {

enum class ResultSortDir : std::uint8_t { Asc, Desc };

struct ResultSortDto {
  std::uint32_t column = 0;
  ResultSortDir dir = ResultSortDir::Asc;

  friend bool operator==(const ResultSortDto&, const ResultSortDto&) = default;
};

VESK_PARAMS_TYPE(ResultSortDir);
VESK_PARAMS_TYPE(ResultSortDto);

}  // namespace vesk::server::params
