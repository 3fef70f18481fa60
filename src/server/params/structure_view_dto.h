#pragma once
// The params of "setStructureView": the structure view's pinned and hidden
// entries and the widths of its columns. A width is read as sent (zero,
// negative and infinite included); the stored layout takes them as they
// are.

#include <vector>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct StructureWidthDto {
  Text key;  // a column of the structure view
  float width = 0;

  friend bool operator==(const StructureWidthDto&, const StructureWidthDto&) = default;
};

struct StructureViewDto {
  std::vector<Text> pinned;
  std::vector<Text> hidden;
  std::vector<StructureWidthDto> widths;

  friend bool operator==(const StructureViewDto&, const StructureViewDto&) = default;
};

VESK_PARAMS_TYPE(StructureWidthDto);
VESK_PARAMS_TYPE(StructureViewDto);

}  // namespace vesk::server::params
