#pragma once
// The params of the methods on a held result. Each opens with the same
// reference (connection, query tab, run, result index); what the numbers
// select, the page bound and the row and column checks are the methods'.
// Optional fields at the end of a record may be left off its array form.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/copy_format.h"
#include "server/params/export_options_dto.h"
#include "server/params/params_type.h"
#include "server/params/result_row_range_dto.h"
#include "server/params/result_sort_dto.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "resultEdit", "fetchMore", "countAll".
struct ResultRefParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t run = 0;
  std::uint32_t index = 0;

  friend bool operator==(const ResultRefParams&, const ResultRefParams&) = default;
};

// "resultRows": a page from `offset` on, in the held order and filter.
struct ResultRowsParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t run = 0;
  std::uint32_t index = 0;
  std::uint64_t offset = 0;
  std::uint32_t limit = 0;
  std::optional<ResultSortDto> sort;
  std::optional<Text> filter;

  friend bool operator==(const ResultRowsParams&, const ResultRowsParams&) = default;
};

// "openResultTab".
struct OpenResultTabParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t run = 0;
  std::uint32_t index = 0;
  std::optional<ResultSortDto> sort;
  std::optional<Text> filter;

  friend bool operator==(const OpenResultTabParams&, const OpenResultTabParams&) = default;
};

// "resultCell".
struct ResultCellParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t run = 0;
  std::uint32_t index = 0;
  std::uint64_t row = 0;
  std::uint32_t column = 0;

  friend bool operator==(const ResultCellParams&, const ResultCellParams&) = default;
};

// "exportResult": the file to write; `overwrite` none is false.
struct ExportResultParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t run = 0;
  std::uint32_t index = 0;
  ResultFormat format{};
  std::optional<ExportOptionsDto> options;
  Text path;
  std::optional<bool> overwrite;

  friend bool operator==(const ExportResultParams&, const ExportResultParams&) = default;
};

// "copyResult": rows, columns or one cell as text. Empty lists stay apart
// from none.
struct CopyResultParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t run = 0;
  std::uint32_t index = 0;
  CopyFormat format{};
  std::optional<std::vector<ResultRowRangeDto>> rows;
  std::optional<std::vector<std::uint32_t>> columns;
  std::optional<ResultSortDto> sort;
  std::optional<Text> filter;
  std::optional<bool> cell;

  friend bool operator==(const CopyResultParams&, const CopyResultParams&) = default;
};

VESK_PARAMS_TYPE(ResultRefParams);
VESK_PARAMS_TYPE(ResultRowsParams);
VESK_PARAMS_TYPE(OpenResultTabParams);
VESK_PARAMS_TYPE(ResultCellParams);
VESK_PARAMS_TYPE(ExportResultParams);
VESK_PARAMS_TYPE(CopyResultParams);

}  // namespace vesk::server::params
