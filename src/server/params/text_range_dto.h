#pragma once
// A selected part of an editor text, as the front end sends it: two ends in
// either order, in the editor's UTF-16 code units. The methods that take it
// turn the ends into byte offsets and judge them against the text.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::server::params {

struct TextRangeDto {
  std::uint32_t from = 0;
  std::uint32_t to = 0;

  friend bool operator==(const TextRangeDto&, const TextRangeDto&) = default;
};

VESK_PARAMS_TYPE(TextRangeDto);

}  // namespace vesk::server::params
