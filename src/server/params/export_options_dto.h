#pragma once
// The settings of one export of a held result to a file. Every field may be
// left out, so an array of any length up to eight reads; the export fills
// what is left out from the table settings and judges the delimiter.

#include <optional>

#include "server/params/params_type.h"
#include "server/params/result_sort_dto.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct ExportOptionsDto {
  std::optional<Text> delimiter;
  std::optional<Text> null_text;
  std::optional<bool> bom;
  std::optional<bool> neutralize_formulas;
  std::optional<bool> all_rows;
  std::optional<Text> table;
  std::optional<Text> filter;
  std::optional<ResultSortDto> sort;

  friend bool operator==(const ExportOptionsDto&, const ExportOptionsDto&) = default;
};

VESK_PARAMS_TYPE(ExportOptionsDto);

}  // namespace vesk::server::params
