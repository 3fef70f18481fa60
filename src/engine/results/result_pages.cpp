/*
 * Builds one page of a held result by working on row positions, so the held rows themselves are
 * neither moved nor changed. held_result_rows takes a shared reference to the rows under the run's
 * control_mutex and sorts or filters after letting that lock go. The position list comes from
 * sorted_filtered_view, which keeps the latest one in the run under view_mutex, so paging through
 * the same view does not sort again. PageRows then points at the rows of the requested slice and
 * copies just those that have an oversized cell to cut.
 */
#include "engine/results/result_pages.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>

#include "base/text/unicode_text.h"
#include "core/dialect/cell_texts.h"

namespace vesk::engine {

namespace {

// Limits for a page cell: a value above a max_ figure is shortened to the matching cut_ figure.
// Binary limits count hex digits, two to a byte, so 8192 digits are 4096 bytes.
constexpr std::size_t max_binary_digits = 8192;
constexpr std::size_t cut_binary_digits = 4096;
constexpr std::size_t max_text_bytes = 4096;
constexpr std::size_t cut_text_chars = 2048;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` is already lower case.
bool contains_ascii_folded(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return ascii_lower(a) == b; });
  return it != hay.end();
}

// `filter` must already be lower case. The quick path needs both sides to be ASCII, because a
// non-ASCII letter can fold to an ASCII one: the Kelvin sign lowers to "k".
bool cell_matches(std::string_view cell, std::string_view filter, bool filter_ascii) {
  if (filter_ascii && is_ascii(cell)) return contains_ascii_folded(cell, filter);
  return base::to_lower_unicode(cell).find(filter) != std::string::npos;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool equals_folded(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

// Digits with an optional point and exponent, or inf, infinity, nan; an
// optional sign before either. Nothing else reads as a number.
std::optional<double> parse_sort_number(std::string_view text) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  // The sign is taken off here because from_chars refuses a leading plus. A second sign, as in
  // "+-5", then fails the digit check below.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  if (equals_folded(text, "inf") || equals_folded(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_folded(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // Digits on either side of the point will do, so ".5" and "5." pass while "." and "e5" do not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      std::size_t exponent_digits = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
      if (exponent_digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range: the nearest representable value, as a parse would round.
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves `value` untouched when out of range. strtod needs a terminated string,
      // hence the copy; "1e400" becomes infinity.
      value = std::strtod(std::string(text).c_str(), nullptr);
    } else if (ec != std::errc{} || end != text.data() + text.size()) {
      return std::nullopt;
    }
  }
  // Setting the sign bit, rather than multiplying, also gives zero and NaN a definite sign, which
  // total_order_key relies on.
  return negative ? std::copysign(value, -1.0) : std::copysign(value, 1.0);
}

namespace {

// IEEE total order as a signed integer order.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  // For a negative value the shift yields a mask of every bit but the sign, so larger magnitudes
  // get smaller keys; a positive value is unchanged. -0.0 becomes -1 and 0.0 stays 0. NaN gets a
  // fixed place too, beyond infinity of its sign, where comparing doubles directly would break the
  // strict ordering the sort requires.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// `number` counts for numeric cells, `lower` and `held` for text ones. `held` views the cell in
// the held rows, so a key must not outlive them.
struct SortKey {
  std::uint64_t position = 0;
  bool is_text = false;
  std::int64_t number = 0;
  std::string lower;
  std::string_view held;
};

// Ascending order of keys; text keys after every number key.
bool key_less(const SortKey& a, const SortKey& b) {
  if (a.is_text != b.is_text) return !a.is_text;
  if (!a.is_text) return a.number < b.number;
  if (int c = a.lower.compare(b.lower); c != 0) return c < 0;
  // Texts equal but for case are ordered by their bytes, "Apple" before "apple".
  return a.held < b.held;
}

}  // namespace

// Gives the positions of matching rows in display order. For a column holding "10", null, "b",
// "9", ascending gives 3, 0, 2, 1 and descending 2, 0, 3, 1.
std::vector<std::uint64_t> sort_and_filter_rows(const HeldRows& rows, std::string_view filter, ResultSort sort) {
  std::vector<std::uint64_t> matching;
  const std::string lowered = base::to_lower_unicode(filter);
  if (lowered.empty()) {
    matching.resize(rows.size());
    for (std::uint64_t i = 0; i < rows.size(); ++i) matching[i] = i;
  } else {
    const bool filter_ascii = is_ascii(lowered);
    for (std::uint64_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      if (std::any_of(row.begin(), row.end(),
                      [&](const core::Cell& cell) { return cell && cell_matches(*cell, lowered, filter_ascii); })) {
        matching.push_back(i);
      }
    }
  }
  if (!sort) return matching;

  const auto [column, dir] = *sort;
  std::vector<SortKey> keys;
  std::vector<std::uint64_t> tail;
  keys.reserve(matching.size());
  for (std::uint64_t position : matching) {
    const auto& row = rows[position];
    // Nulls, and rows too short for the column, go last in both directions, in their held order.
    if (column >= row.size() || !row[column]) {
      tail.push_back(position);
      continue;
    }
    const std::string& cell = *row[column];
    SortKey key{.position = position};
    if (auto number = parse_sort_number(cell)) {
      key.number = total_order_key(*number);
    } else {
      key.is_text = true;
      key.lower = base::to_lower_unicode(cell);
      key.held = cell;
    }
    keys.push_back(std::move(key));
  }
  if (dir == ResultSortDir::Asc) {
    std::stable_sort(keys.begin(), keys.end(), key_less);
  } else {
    // Swapping the arguments, instead of reversing an ascending result, keeps rows with equal
    // keys, such as "1" and "1.0", in held order.
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) { return key_less(b, a); });
  }
  std::vector<std::uint64_t> order;
  order.reserve(keys.size() + tail.size());
  for (const auto& key : keys) order.push_back(key.position);
  order.insert(order.end(), tail.begin(), tail.end());
  return order;
}

// The run remembers one view, reused when result, filter, sort and row count all agree. Sorting
// happens between the two locks, so two callers may compute the same order; the later one replaces
// the stored view.
ViewOrder sorted_filtered_view(RunRecord& run, std::uint64_t result_index, const SharedRows& rows, ResultSort sort,
                               std::string_view filter) {
  const std::uint64_t row_count = rows ? rows->size() : 0;
  {
    std::lock_guard guard(run.view_mutex);
    if (run.view && run.view->result_index == result_index && run.view->filter == filter &&
        run.view->row_count == row_count && run.view->sort == sort) {
      return run.view->order;
    }
  }
  static const HeldRows no_rows;
  auto order = std::make_shared<const std::vector<std::uint64_t>>(sort_and_filter_rows(rows ? *rows : no_rows, filter, sort));
  // Declared before the guard so that it is destroyed after it: the replaced view is released once
  // the mutex is unlocked.
  std::optional<ResultView> dropped;
  std::lock_guard guard(run.view_mutex);
  dropped = std::exchange(run.view, ResultView{result_index, sort, std::string(filter), row_count, order});
  return order;
}

// Gives the shortened form, or nothing when the cell can be shown as it is. The form is the cut
// prefix, the full size in bytes, a colon and the beginning of the value. A binary cell of 10000
// bytes has 20000 digits, so it reads 10000 and keeps the first 4096 digits.
std::optional<std::string> cut_page_cell(const core::Cell& cell) {
  // Most cells are short; a binary one this short has few enough digits.
  static_assert(max_text_bytes <= max_binary_digits);
  if (!cell || cell->size() <= max_text_bytes) return std::nullopt;
  const std::string& text = *cell;
  if (auto digits = core::binary_cell_hex(text)) {
    if (digits->size() <= max_binary_digits) return std::nullopt;
    std::string cut(core::cut_cell_prefix);
    cut += std::to_string(digits->size() / 2);
    cut += ':';
    cut += core::binary_cell_prefix;
    cut += digits->substr(0, cut_binary_digits);
    return cut;
  }
  // Text that already starts with the cut prefix passes unchanged, whatever its length, so it
  // never gets a second one.
  if (text.size() <= max_text_bytes || text.starts_with(core::cut_cell_prefix)) return std::nullopt;
  std::string cut(core::cut_cell_prefix);
  cut += std::to_string(text.size());
  cut += ':';
  // Counted in code points, so a multi-byte character is not split; the size before the colon is
  // in bytes.
  cut += base::first_code_points(text, cut_text_chars);
  return cut;
}

core::Cell page_cell(const core::Cell& cell) {
  if (std::optional<std::string> cut = cut_page_cell(cell)) return cut;
  return cell;
}

// `held` must not be null and every position must be within it. rows_ points either into the held
// rows, kept alive by held_, or into cut_, whose elements must therefore stay at their addresses
// as it grows.
PageRows::PageRows(SharedRows held, std::span<const std::uint64_t> positions) : held_(std::move(held)) {
  rows_.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    const core::Row& row = (*held_)[position];
    std::size_t column = 0;
    std::optional<std::string> cut;
    for (; column < row.size() && !cut; ++column) cut = cut_page_cell(row[column]);
    if (!cut) {
      rows_.push_back(&row);
      continue;
    }
    core::Row& own = cut_.emplace_back(row);
    // The loop steps `column` once more after finding a cut, so the cut cell is the one before it.
    own[column - 1] = std::move(cut);
    for (; column < own.size(); ++column) {
      if (std::optional<std::string> later = cut_page_cell(own[column])) own[column] = std::move(later);
    }
    rows_.push_back(&own);
  }
}

std::variant<ResultPage, ResultLookupFailure> held_result_rows(const EngineState& engine, std::uint64_t run_id,
                                                               std::uint64_t result_index, std::uint64_t offset,
                                                               std::uint32_t limit, ResultSort sort,
                                                               std::optional<std::string_view> filter) {
  SharedRun run = find_held_run(engine, run_id);
  if (!run) return ResultLookupFailure::NotHeld;
  ResultPage page;
  SharedRows rows;
  {
    std::lock_guard guard(run->control_mutex);
    const auto& outcomes = run->control.outcomes;
    const RowsResult* result = result_index < outcomes.size() ? outcomes[result_index].rows() : nullptr;
    // An index past the outcomes and an outcome without rows get the same answer.
    if (!result) return ResultLookupFailure::NoRows;
    page.columns = result->columns;
    rows = result->rows;
    page.capped = result->capped;
  }
  static const HeldRows no_rows;
  const HeldRows& held = rows ? *rows : no_rows;
  page.held = held.size();

  const std::string_view filter_text = filter.value_or(std::string_view{});
  ViewOrder view;
  if (sort && sort->first >= page.columns.size()) return ResultLookupFailure::Outside;
  // With neither sort nor filter the view stays null and positions equal row numbers, which spares
  // building a list of them.
  if (sort || !filter_text.empty()) view = sorted_filtered_view(*run, result_index, rows, sort, filter_text);
  page.total = view ? view->size() : held.size();
  // An offset equal to the total is allowed and gives an empty page.
  if (offset > page.total) return ResultLookupFailure::Outside;

  const std::uint64_t n = std::min(limit, max_page_rows);
  // Comparing what is left avoids overflow in offset + n. With a total of 105, offset 100 and n
  // 50, 5 rows are left and the page ends at 105.
  const std::uint64_t end = page.total - offset < n ? page.total : offset + n;
  page.offset = offset;
  page.row_ids.reserve(end - offset);
  for (std::uint64_t i = offset; i < end; ++i) page.row_ids.push_back(view ? (*view)[i] : i);
  if (rows) page.rows = PageRows(std::move(rows), page.row_ids);

  std::lock_guard guard(run->view_mutex);
  if (auto it = run->full_counts.find(result_index); it != run->full_counts.end()) page.full_count = it->second;
  return page;
}

}  // namespace vesk::engine
