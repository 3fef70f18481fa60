#pragma once
// Pages of a held result: its rows in held order, or sorted by one column
// and narrowed by a filter text, one page at a time with long cells cut.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/statement_outcome.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_record.h"

namespace vesk::engine {

using ResultSort = std::optional<std::pair<std::uint64_t, ResultSortDir>>;
using ViewOrder = std::shared_ptr<const std::vector<std::uint64_t>>;

// The rows of a page, read where the run holds them: a page keeps the held
// list alive and points into it, so a page costs no copy of its cells. Only
// a row with a cell to cut is the page's own, cut.
class PageRows {
 public:
  PageRows() = default;
  // The rows at `positions` of `held`, in that order; every position is in
  // range.
  PageRows(SharedRows held, std::span<const std::uint64_t> positions);
  // A copy would point into the original's cut rows.
  PageRows(const PageRows&) = delete;
  PageRows& operator=(const PageRows&) = delete;
  PageRows(PageRows&&) noexcept = default;
  PageRows& operator=(PageRows&&) noexcept = default;

  std::size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  const core::Row& operator[](std::size_t i) const noexcept { return *rows_[i]; }
  const core::Row& at(std::size_t i) const { return *rows_.at(i); }
  std::span<const core::Row* const> rows() const noexcept { return rows_; }

 private:
  SharedRows held_;
  std::vector<const core::Row*> rows_;
  std::deque<core::Row> cut_;  // a deque: the pointers into it stay valid as it grows
};

struct ResultPage {
  std::optional<std::uint64_t> full_count;
  std::vector<core::ResultColumn> columns;
  PageRows rows;
  std::vector<std::uint64_t> row_ids;  // positions in the held row list
  std::uint64_t offset = 0;
  std::uint64_t total = 0;  // rows in the view, after filtering
  std::uint64_t held = 0;
  bool capped = false;
};

inline constexpr std::uint32_t max_page_rows = 1000;

// A page of the result at `result_index` of the held run `run_id`. An
// absent or empty filter does not filter; no sort keeps the held order.
std::variant<ResultPage, ResultLookupFailure> held_result_rows(const EngineState& engine, std::uint64_t run_id,
                                                               std::uint64_t result_index, std::uint64_t offset,
                                                               std::uint32_t limit, ResultSort sort,
                                                               std::optional<std::string_view> filter);

// The view order of one result of `run`, from the run's cached view when
// its key (result, sort, filter bytes, held row count) matches.
ViewOrder sorted_filtered_view(RunRecord& run, std::uint64_t result_index, const SharedRows& rows, ResultSort sort,
                               std::string_view filter);

// The matching held positions in view order: numbers before texts (IEEE
// total order), texts by their lower case then as held, NULLs and missing
// cells last in both directions; stable.
std::vector<std::uint64_t> sort_and_filter_rows(const HeldRows& rows, std::string_view filter, ResultSort sort);

// The number a sort key reads from a cell, when the trimmed cell is one.
std::optional<double> parse_sort_number(std::string_view text);

// A held cell as a page carries it: long texts and binary values cut.
core::Cell page_cell(const core::Cell& cell);
// The cut form of a held cell; none when the page carries it as held.
std::optional<std::string> cut_page_cell(const core::Cell& cell);

}  // namespace vesk::engine
