#pragma once
// One table of a table list as replies carry it (`TableEntryDto`): the
// core's record, written as "schema", "name", "kind" ("table" or "view"),
// "estRows"; and the "items" reply of listTables and refreshTables.

#include <vector>

#include "core/catalog/engine_records.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

using TableEntryDto = core::TableEntry;

struct ListTablesResult {
  std::vector<TableEntryDto> items;
};

VESK_REPLY_TYPE(TableEntryDto);
VESK_REPLY_TYPE(ListTablesResult);

}  // namespace vesk::server
