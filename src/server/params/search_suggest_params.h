#pragma once
// The params of "searchSuggest": what the table search bar should offer
// next for one part of the chip being built.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/filter_dto.h"
#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/text.h"

namespace vesk::server::params {

// Which part of a chip the suggestions are for.
enum class SuggestStage : std::uint8_t { Column, Operator, Value };

struct SuggestRequestDto {
  SuggestStage stage = SuggestStage::Column;
  std::optional<Text> column;  // the column already chosen
  std::optional<FilterOp> op;  // the operator already chosen
  Text text;                   // what the owner has typed so far
  std::optional<Text> today;   // the front end's date, for relative dates

  friend bool operator==(const SuggestRequestDto&, const SuggestRequestDto&) = default;
};

struct SearchSuggestParams {
  SuggestRequestDto request;
  std::optional<std::vector<Text>> values;  // value texts offered with the request
  TableParams table;

  friend bool operator==(const SearchSuggestParams&, const SearchSuggestParams&) = default;
};

VESK_PARAMS_TYPE(SuggestStage);
VESK_PARAMS_TYPE(SuggestRequestDto);
VESK_PARAMS_TYPE(SearchSuggestParams);

}  // namespace vesk::server::params
