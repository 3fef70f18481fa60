#pragma once
// Where pasted cells land: the row keys of the loaded rows from the selected
// row on, the anchor column and the selected block. A position that is not
// given counts as 0 for the method, which also refuses a block of more rows
// than row keys.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/text.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

struct PasteAnchorDto {
  std::vector<std::vector<Text>> row_keys;  // in grid order
  std::optional<Usize> col;
  std::optional<std::uint64_t> first_row;
  std::optional<std::uint64_t> rows;
  std::optional<std::uint64_t> cols;

  friend bool operator==(const PasteAnchorDto&, const PasteAnchorDto&) = default;
};

VESK_PARAMS_TYPE(PasteAnchorDto);

}  // namespace vesk::server::params
