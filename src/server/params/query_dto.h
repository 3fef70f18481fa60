#pragma once
// A table query as the front end sends it (first ordering, further
// orderings, filters every row meets, groups of which one must hold), and
// the params of "clearRelatedFilter" that carry one. Absent lists stay apart
// from empty ones.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/filter_dto.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

enum class SortDir : std::uint8_t { Asc, Desc };

struct SortDto {
  Text column;
  SortDir dir = SortDir::Asc;

  friend bool operator==(const SortDto&, const SortDto&) = default;
};

struct QueryDto {
  std::optional<SortDto> sort;
  std::optional<std::vector<SortDto>> then_by;
  std::optional<std::vector<FilterDto>> filters;
  std::optional<std::vector<std::vector<FilterDto>>> any_of;

  friend bool operator==(const QueryDto&, const QueryDto&) = default;
};

struct ClearRelatedFilterParams {
  std::uint64_t tab = 0;
  std::optional<QueryDto> query;

  friend bool operator==(const ClearRelatedFilterParams&, const ClearRelatedFilterParams&) = default;
};

VESK_PARAMS_TYPE(SortDir);
VESK_PARAMS_TYPE(SortDto);
VESK_PARAMS_TYPE(QueryDto);
VESK_PARAMS_TYPE(ClearRelatedFilterParams);

}  // namespace vesk::server::params
