#pragma once
// The params of "copyRows" and "copyCell", which copy rows or one cell of an
// open table grid as text. Columns are given by position; a position past
// the table's columns and the cap on rows copied at once are the methods'
// checks.

#include <optional>
#include <vector>

#include "server/params/copy_format.h"
#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/text.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

// A row named by the values of the table's key columns, as text.
using RowKey = std::vector<Text>;

struct CopyRowsParams {
  std::vector<RowKey> keys;
  std::optional<std::vector<Usize>> cols;  // none: the method works with an empty list
  CopyFormat format{};
  TableParams table;

  friend bool operator==(const CopyRowsParams&, const CopyRowsParams&) = default;
};

struct CopyCellParams {
  RowKey key;
  Text column;
  TableParams table;

  friend bool operator==(const CopyCellParams&, const CopyCellParams&) = default;
};

VESK_PARAMS_TYPE(CopyRowsParams);
VESK_PARAMS_TYPE(CopyCellParams);

}  // namespace vesk::server::params
