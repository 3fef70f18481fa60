#pragma once
// The params of "page": one page of rows of an open table. Unlike the other
// table methods it names the table by keys of its own, so it may also come
// as an array of its eight positions.

#include <cstdint>
#include <optional>

#include "server/params/params_type.h"
#include "server/params/query_dto.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct PageParams {
  std::uint64_t conn = 0;
  Text schema;
  Text name;
  std::uint64_t offset = 0;  // the page's first row, counted from 0
  std::uint32_t limit = 0;
  std::optional<QueryDto> query;
  std::optional<std::uint64_t> view;        // the held view to read from
  std::optional<std::uint64_t> generation;  // the data state the front end holds

  friend bool operator==(const PageParams&, const PageParams&) = default;
};

VESK_PARAMS_TYPE(PageParams);

}  // namespace vesk::server::params
