#pragma once
// The cells of a page whose text is a value marker (a binary value or a
// value cut when it was read), as table pages and held-result pages list
// them for the front end.

#include <span>
#include <vector>

#include "core/catalog/engine_records.h"
#include "server/wire/table_data_replies.h"

namespace vesk::server {

std::vector<SpecialCellDto> special_cells(const std::vector<core::PageRow>& rows);
// The same of rows read where they are held.
std::vector<SpecialCellDto> special_cells(std::span<const core::PageRow* const> rows);

}  // namespace vesk::server
