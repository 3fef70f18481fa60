// Held results: sorting and filtering 100,000 rows of 10 columns against a
// plain stable sort of the same cells by their bytes, measured in the same
// run. Exporting a held result is in result_export_bench.cpp.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "engine/results/result_pages.h"

namespace {

using namespace vesk;

// Builds one fixed set of rows and times two ways of ordering it by a column: a stable sort on the
// cells' bytes, and the engine's sort and filter call. Both take the rows from sample_rows(),
// which builds them at first use and shares them from then on. The plain benchmark leaves its mean
// time in plain_seconds, and the engine benchmark divides its own mean by that, so the plain one
// has to run first.
constexpr std::size_t sort_rows = 100'000;

// Ten columns: integers, decimals, words of mixed case, NULLs among them.
const engine::HeldRows& sample_rows() {
  static const engine::HeldRows rows = [] {
    // The fixed seed gives the same cells in every run, so timings from different runs sort the
    // same data.
    std::mt19937_64 random(7);
    engine::HeldRows made(sort_rows);
    for (auto& row : made) {
      row.reserve(10);
      for (int column = 0; column < 10; ++column) {
        const std::uint64_t n = random();
        // Checked before the column's kind, so about one cell in 23 is NULL whatever the column
        // holds.
        if (n % 23 == 0) {
          row.emplace_back(std::nullopt);
        } else if (column % 3 == 0) {
          row.emplace_back(std::to_string(static_cast<std::int64_t>(n % 1'000'000) - 500'000));
        } else if (column % 3 == 1) {
          row.emplace_back(std::to_string(n % 100'000) + "." + std::to_string(n % 97));
        } else {
          std::string word = (n % 2 ? "Item " : "item ") + std::to_string(n % 50'000);
          row.emplace_back(std::move(word));
        }
      }
    }
    return made;
  }();
  return rows;
}

// Indexed by column; 0 means no plain sort of that column has run, and the ratio is then left out.
double plain_seconds[10] = {};

void BM_PlainStableSortByBytes(benchmark::State& state) {
  const auto column = static_cast<std::size_t>(state.range(0));
  const engine::HeldRows& rows = sample_rows();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint64_t> order(rows.size());
    for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    auto bytes = [&](std::uint64_t i) {
      const core::Cell& cell = rows[i][column];
      // A NULL compares as empty text, so it sorts before the other cells.
      return cell ? std::string_view(*cell) : std::string_view();
    };
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return bytes(a) < bytes(b); });
    benchmark::DoNotOptimize(order.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  plain_seconds[column] = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * sort_rows);
}

void BM_SortAndFilterRows(benchmark::State& state) {
  const auto column = static_cast<std::size_t>(state.range(0));
  const std::string filter = state.range(1) ? "item 1" : "";
  const engine::HeldRows& rows = sample_rows();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto order = engine::sort_and_filter_rows(rows, filter, std::pair{std::uint64_t{column}, engine::ResultSortDir::Asc});
    benchmark::DoNotOptimize(order.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(state.iterations() * sort_rows);
  if (plain_seconds[column] > 0) {
    state.counters["ratio_vs_plain"] = (seconds / static_cast<double>(state.iterations())) / plain_seconds[column];
  }
}

// The anchors run first, so each sort can be set beside its own.
BENCHMARK(BM_PlainStableSortByBytes)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each pair is the column and whether to filter: column 0 holds integers, column 2 words. The
// filtered line is still divided by the unfiltered sort of column 2.
BENCHMARK(BM_SortAndFilterRows)->Args({0, 0})->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
