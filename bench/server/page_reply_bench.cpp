// The page reply: 10,000 rows of 20 text columns (every seventh cell NULL,
// a one-column key per row), written by the reply writer as a reply value
// then its text, and straight into a frame, against Boost.JSON building and
// serializing the same data in the same run. "ratio" is our time / Boost.JSON's.

#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <string>

#include "base/json/writer.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/table_data_replies.h"

namespace vesk::server {
namespace {

namespace bj = boost::json;

constexpr std::size_t kRows = 10'000;
constexpr std::size_t kColumns = 20;

// Builds the same page on each call, with no random input. The rows and keys vectors stay
// parallel: keys[r] belongs to rows[r].
PageResult page() {
  PageResult result;
  result.offset = 0;
  result.rows.reserve(kRows);
  result.keys.reserve(kRows);
  for (std::size_t r = 0; r < kRows; ++r) {
    core::PageRow row;
    row.reserve(kColumns);
    for (std::size_t c = 0; c < kColumns; ++c) {
      // The NULLs run diagonally, so they fall in different columns from row to row: row 0 has
      // them at columns 0, 7 and 14, row 1 at 6 and 13.
      if ((r + c) % 7 == 0) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back("customer " + std::to_string(r) + " field " + std::to_string(c));
      }
    }
    result.rows.push_back(std::move(row));
    result.keys.emplace_back(std::vector<std::string>{std::to_string(r + 1)});
  }
  result.total = kRows;
  result.filtered_total = kRows;
  result.generation = 3;
  return result;
}

// Builds the whole Boost.JSON tree, then serializes it. The tree is freed as the function returns,
// so a caller timing the call pays for building, writing and freeing.
std::string boost_page(const PageResult& p) {
  bj::array rows;
  rows.reserve(p.rows.size());
  for (const core::PageRow& row : p.rows) {
    bj::array cells;
    cells.reserve(row.size());
    for (const auto& cell : row) {
      if (cell) {
        cells.emplace_back(bj::string_view(*cell));
      } else {
        cells.emplace_back(nullptr);
      }
    }
    rows.emplace_back(std::move(cells));
  }
  bj::array keys;
  keys.reserve(p.keys.size());
  for (const RowKeyDto& key : p.keys) {
    // A row without a key still takes a null entry, which keeps keys aligned with rows by index.
    if (!key) {
      keys.emplace_back(nullptr);
      continue;
    }
    bj::array values;
    for (const std::string& v : *key) values.emplace_back(bj::string_view(v));
    keys.emplace_back(std::move(values));
  }
  bj::object o;
  o["offset"] = p.offset;
  o["rows"] = std::move(rows);
  o["special"] = bj::array();
  o["keys"] = std::move(keys);
  // The totals are optional: an unset one is written as null and is never dereferenced.
  o["total"] = p.total ? bj::value(*p.total) : bj::value(nullptr);
  o["filteredTotal"] = p.filtered_total ? bj::value(*p.filtered_total) : bj::value(nullptr);
  o["generation"] = p.generation;
  return bj::serialize(o);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void page_against_boost(benchmark::State& state, bool straight) {
  // Static, so the page is built once, on the first call, outside both timed spans, and both
  // benchmarks share it.
  static const PageResult record = page();
  double ours = 0;
  double theirs = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration times both sides back to back, so a slow spell of the machine tends to fall
    // on both. The string starts empty inside the span, so its growth counts; both result strings
    // are freed after the spans end.
    auto start = std::chrono::steady_clock::now();
    std::string text;
    if (straight) {
      base::json::Writer w(text);
      write_reply_record(w, record);
    } else {
      text = base::json::to_string(to_reply_value(record));
    }
    ours += seconds_since(start);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    start = std::chrono::steady_clock::now();
    std::string other = boost_page(record);
    theirs += seconds_since(start);
    benchmark::DoNotOptimize(other);
  }
  // A ratio of summed times, so longer iterations weigh more. The time the library itself reports
  // per iteration covers both sides together; only this counter separates them.
  state.counters["ratio"] = ours / theirs;
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ReplyPageValue(benchmark::State& state) { page_against_boost(state, false); }
void BM_ReplyPageFrame(benchmark::State& state) { page_against_boost(state, true); }

BENCHMARK(BM_ReplyPageValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyPageFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk::server
