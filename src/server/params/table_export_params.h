#pragma once
// The params of "exportStart": an open connection and the whole description
// of one table export (the table, which rows, the file format, where to and
// how). The readers take any path and leave every option they were not
// given as none; the export checks the path, settles what an absent option
// or overwrite flag means, and refuses to replace a file unasked.

#include <cstdint>
#include <optional>

#include "server/params/export_scope_dto.h"
#include "server/params/file_format.h"
#include "server/params/params_type.h"
#include "server/params/table_ref_dto.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct TableExportOptionsDto {
  std::optional<Text> null_text;  // the empty text is a text, not none
  std::optional<bool> neutralize_formulas;
  std::optional<bool> bom;

  friend bool operator==(const TableExportOptionsDto&, const TableExportOptionsDto&) = default;
};

struct TableExportSpecDto {
  TableRefDto table;
  ExportScopeDto scope;
  FileFormatDto format{};
  Text path;
  std::optional<TableExportOptionsDto> options;
  std::optional<bool> overwrite;

  friend bool operator==(const TableExportSpecDto&, const TableExportSpecDto&) = default;
};

struct ExportStartParams {
  std::uint64_t conn = 0;
  TableExportSpecDto spec;

  friend bool operator==(const ExportStartParams&, const ExportStartParams&) = default;
};

VESK_PARAMS_TYPE(TableExportOptionsDto);
VESK_PARAMS_TYPE(TableExportSpecDto);
VESK_PARAMS_TYPE(ExportStartParams);

}  // namespace vesk::server::params
