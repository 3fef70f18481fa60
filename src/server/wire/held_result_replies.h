#pragma once
// The reply of resultRows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/statement_outcome.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/table_data_replies.h"

namespace vesk::server {

struct ResultColumnNameDto {
  std::string name;
  std::string type_name;
};

// Rows read where the engine holds them: a record that carries them is
// written while they live.
using HeldRowsView = std::span<const core::Row* const>;

struct ResultRowsResult {
  std::vector<ResultColumnNameDto> columns;
  HeldRowsView rows;
  std::vector<std::uint64_t> row_ids;
  std::vector<RowKeyDto> keys;  // one per row
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::uint64_t held = 0;
  bool capped = false;
  std::optional<std::uint64_t> full_count;
  std::vector<SpecialCellDto> special;
};

VESK_REPLY_TYPE(ResultColumnNameDto);
VESK_REPLY_TYPE(ResultRowsResult);

}  // namespace vesk::server
