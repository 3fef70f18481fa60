#pragma once
// A selection of a held result as clipboard text: one cell, or a block of
// rows and columns of the grid's view in one of the five text forms, within
// three limits (50,000 rows, 1,000,000 cells, 2 MiB of text).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dialect/copy_formats.h"
#include "core/error/vesk_error.h"
#include "engine/results/result_pages.h"
#include "engine/settings/settings.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

inline constexpr std::uint64_t max_copy_rows = 50'000;
inline constexpr std::uint64_t max_copy_cells = 1'000'000;
inline constexpr std::uint64_t max_copy_bytes = 2 * 1024 * 1024;

// Both ends included, positions in the view.
struct ResultRowRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

struct ResultCopyRequest {
  std::uint64_t run = 0;
  std::uint64_t index = 0;
  core::CopyRowsFormat format = core::CopyRowsFormat::Tsv;
  ResultSort sort;
  std::optional<std::string> filter;
  std::optional<std::vector<ResultRowRange>> rows;  // none: every row of the view
  std::vector<std::uint64_t> columns;               // empty: every column
  bool cell = false;
};

struct ResultCopy {
  std::string text;
  std::uint64_t rows = 0;
  // Every row was asked for, but the result holds only part of them.
  bool partial = false;
};

// Blocking work: the server runs it on the blocking pool.
core::Result<ResultCopy> copy_result_rows(const EngineState& engine, const ResultCopyRequest& request);

}  // namespace vesk::engine
