// The agent result block for 10,000 rows of 20 columns at the largest caps,
// against writing the same rows with the JSON writer alone in the same run:
// the rows are fitted one by one, so the ratio must stay a small constant.

#include <benchmark/benchmark.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "base/json/writer.h"
#include "engine/agents/database_result_text.h"

namespace {

using namespace vesk;

// Also passed to the renderer as a row limit and compared with the rows it shows, so the three
// must stay equal.
constexpr int kRows = 10'000;
constexpr int kColumns = 20;

struct Sample {
  std::vector<engine::ResultColumnText> columns;
  std::vector<engine::ResultRowText> rows;
};

// Built on the first call and kept, so both sides read the same 200,000 cells and the building
// falls outside the timed loop.
const Sample& sample() {
  static const Sample made = [] {
    Sample s;
    for (int c = 0; c < kColumns; ++c) s.columns.push_back({"column_" + std::to_string(c), "text"});
    s.rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
      engine::ResultRowText row;
      for (int c = 0; c < kColumns; ++c) {
        // Puts one or two nulls in each row, at shifting columns: row 0 has them at columns 0 and
        // 11, row 1 at column 10 alone.
        if ((r + c) % 11 == 0) {
          row.push_back(std::nullopt);
        } else {
          // The first number runs on across rows: row 2, column 3 reads "value 43 of row 2".
          row.push_back("value " + std::to_string(r * kColumns + c) + " of row " + std::to_string(r));
        }
      }
      s.rows.push_back(std::move(row));
    }
    return s;
  }();
  return made;
}

// The floor: an array of row arrays with the same strings and nulls, but no caps and no fitting of
// rows.
std::string writer_only(const Sample& s) {
  std::string out;
  base::json::Writer w(out);
  w.begin_array();
  for (const auto& row : s.rows) {
    w.begin_array();
    for (const auto& cell : row) {
      if (cell) {
        w.string(*cell);
      } else {
        w.null();
      }
    }
    w.end_array();
  }
  w.end_array();
  return out;
}

void BM_RenderDatabaseResult(benchmark::State& state) {
  const Sample& s = sample();
  double render_seconds = 0;
  double writer_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto rendered = engine::render_database_result("r1", "shop (Dev)", s.columns, s.rows, 0, kRows, false, kRows,
                                                   std::numeric_limits<std::uint32_t>::max());
    benchmark::DoNotOptimize(rendered.text.data());
    // One reading ends the rendering and starts the writer, so only the DoNotOptimize call sits
    // between the two.
    auto middle = std::chrono::steady_clock::now();
    std::string plain = writer_only(s);
    benchmark::DoNotOptimize(plain.data());
    auto end = std::chrono::steady_clock::now();
    // With rows left out the renderer would have done less work than the writer, and the ratio
    // would look better than it is.
    if (rendered.shown != kRows) state.SkipWithError("not every row was shown");
    render_seconds += std::chrono::duration<double>(middle - start).count();
    writer_seconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["render_ms"] = render_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["writer_ms"] = writer_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = writer_seconds > 0 ? render_seconds / writer_seconds : 0;
}
BENCHMARK(BM_RenderDatabaseResult)->Unit(benchmark::kMillisecond);

}  // namespace
