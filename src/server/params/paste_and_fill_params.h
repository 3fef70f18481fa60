#pragma once
// The params of the methods that write many staged cells from one request:
// "pasteCells" (clipboard text over existing cells from an anchor),
// "fillCells" (selected cells from a value or a neighbouring cell) and
// "pasteRows" (clipboard text as new rows). Each carries the table reference
// flattened beside its own keys. Pasted text may fill a whole frame: it
// moves from the request into the record. How much one call may paste is
// the method's check.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/fill_source_dto.h"
#include "server/params/params_type.h"
#include "server/params/paste_anchor_dto.h"
#include "server/params/table_params.h"
#include "server/params/text.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

struct PasteCellsParams {
  Text text;
  PasteAnchorDto anchor;
  TableParams table;

  friend bool operator==(const PasteCellsParams&, const PasteCellsParams&) = default;
};

struct FillCellsParams {
  std::vector<std::vector<Text>> row_keys;  // the selected rows, in grid order
  std::vector<Usize> cols;                  // positions of the selected columns
  std::optional<std::uint64_t> first_row;   // none counts as 0
  FillSourceDto source;
  TableParams table;

  friend bool operator==(const FillCellsParams&, const FillCellsParams&) = default;
};

struct PasteRowsParams {
  Text text;
  std::optional<Usize> start_col;  // the column of each line's first value; none counts as 0
  TableParams table;

  friend bool operator==(const PasteRowsParams&, const PasteRowsParams&) = default;
};

VESK_PARAMS_TYPE(PasteCellsParams);
VESK_PARAMS_TYPE(FillCellsParams);
VESK_PARAMS_TYPE(PasteRowsParams);

}  // namespace vesk::server::params
