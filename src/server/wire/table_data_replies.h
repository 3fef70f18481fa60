#pragma once
// The replies of the table-data methods: openTable, page, tableReferences
// and valueImage, with their element records. The table list and the
// editable column are in table_entry.h and edit_column.h; the value view in
// value_view_result.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/engine_records.h"
#include "server/params/table_ref_dto.h"
#include "server/wire/edit_column.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/filter_dto_writer.h"

namespace vesk::server {

struct OpenTableResult {
  std::vector<EditColumnDto> columns;
  std::optional<std::uint64_t> total;  // the row count when known
};

enum class SpecialCellClass : std::uint8_t { Binary, Cut };

// A cell of a page whose text is not the whole value.
struct SpecialCellDto {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  SpecialCellClass cell_class = SpecialCellClass::Cut;  // "binary", "cut"
  std::optional<std::string> head;                      // left out when absent
  std::optional<std::string> tail;                      // left out when absent

  friend bool operator==(const SpecialCellDto&, const SpecialCellDto&) = default;
};

// One row's key values; none for a row without a key.
using RowKeyDto = std::optional<std::vector<std::string>>;

struct PageResult {
  std::uint64_t offset = 0;
  std::vector<core::PageRow> rows;
  std::vector<SpecialCellDto> special;
  std::vector<RowKeyDto> keys;  // one per row
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> filtered_total;
  std::uint64_t generation = 0;
};

// The rows to open at the other end of a link.
struct LinkTargetDto {
  std::string schema;
  std::string name;
  std::vector<FilterDto> filters;
};

enum class LinkDirection : std::uint8_t { Incoming, Outgoing };

struct TableLinkDto {
  LinkDirection direction = LinkDirection::Outgoing;
  std::string name;
  std::vector<std::string> columns;
  params::TableRefDto other_table;
  std::vector<std::string> other_columns;
  std::string other_label;
  std::optional<LinkTargetDto> target;  // left out when absent
  std::optional<std::string> reason;    // left out when absent
};

struct TableReferencesResult {
  std::vector<TableLinkDto> links;
  bool truncated = false;
};

struct ValueImageDto {
  std::string format;  // "png", "jpeg", "gif", "webp"
  std::string mime;
  std::uint64_t size = 0;
  std::string base64;
};

// {"image": null} when the cell holds no image that can be shown.
struct ValueImageResult {
  std::optional<ValueImageDto> image;
};

VESK_REPLY_TYPE(OpenTableResult);
VESK_REPLY_TYPE(SpecialCellClass);
VESK_REPLY_TYPE(SpecialCellDto);
VESK_REPLY_TYPE(core::TablePage);
VESK_REPLY_TYPE(PageResult);
VESK_REPLY_TYPE(LinkTargetDto);
VESK_REPLY_TYPE(LinkDirection);
VESK_REPLY_TYPE(TableLinkDto);
VESK_REPLY_TYPE(TableReferencesResult);
VESK_REPLY_TYPE(ValueImageDto);
VESK_REPLY_TYPE(ValueImageResult);

}  // namespace vesk::server
