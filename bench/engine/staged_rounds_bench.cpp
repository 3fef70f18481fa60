// Rounds of the grid's edit cycle on an SQLite table of ten columns: open
// it, load its 10,000 rows, paste a new value into one cell of each, save,
// and let the table go (as "forgetTable" does). What a round holds is its
// own and is given back at its end, so the resident size after each round
// stays where the second round left it (the first one's figure also holds
// what the process keeps once it has run it: statements, pools, caches).
//
// Counters: "growth_after_round_2_MiB" (the resident size after the last
// round over that after the second; goal: flat), "ratio_last_vs_round_2"
// (the same as a ratio; goal 1), "staged_row_bytes" (what a staged row adds
// to the heap in use, paste to save), "staged_row_peak_bytes" (the
// resident size's rise from before the paste to its peak during the paste
// and the save, per staged row).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <variant>
#include <vector>

#include "engine/clipboard/clip_paste.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_save.h"
#include "../process_memory.h"
#include "engine_tables_bench.h"

namespace {

using namespace vesk;

constexpr std::uint32_t row_count = 10'000;
constexpr int rounds = 8;
constexpr const char* table = "vesk_rounds";
constexpr std::size_t edited_column = 4;  // "d"

std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct RoundFigures {
  std::size_t resident = 0;         // after the round
  std::size_t staged_bytes = 0;     // heap in use: after the paste over before it
  std::size_t peak_rise = 0;        // peak during paste and save over the resident size before
};

// One round; none when a step failed.
std::optional<RoundFigures> one_round(bench::PgEngineBench& b, int round) {
  RoundFigures figures;
  const std::string schema = "main";
  if (!b.runtime.block_on(engine::load_table_structure(b.engine, b.handle, schema, table))) return std::nullopt;
  const std::vector<engine::TableColumn> columns = engine::open_table_columns(*b.engine, b.handle, schema, table);
  if (!b.runtime.block_on(engine::reload_table_rows(b.engine, b.handle, schema, table, columns, 0, row_count))) {
    return std::nullopt;
  }
  engine::PasteAnchor anchor;
  std::string text;
  for (std::uint32_t id = 1; id <= row_count; ++id) {
    anchor.row_keys.push_back({std::to_string(id)});
    text += "round " + std::to_string(round) + " row " + std::to_string(id) + "\n";
  }
  anchor.col = edited_column;
  anchor.rows = row_count;
  anchor.cols = 1;
  const engine::OpenTableRef ref{b.handle, schema, table};
  const std::size_t before_heap = heap_in_use();
  const std::size_t before_resident = bench::resident_bytes();
  (void)bench::reset_peak();
  {
    auto pasted = engine::paste_cells(*b.engine, ref, text, anchor);
    const auto* changes = std::get_if<engine::TableChanges>(&pasted);
    if (changes == nullptr || changes->staged.size() != row_count) return std::nullopt;
  }
  const std::size_t after_heap = heap_in_use();
  figures.staged_bytes = after_heap > before_heap ? after_heap - before_heap : 0;
  {
    auto saved = b.runtime.block_on(engine::save_table_edits(b.engine, b.handle, schema, table));
    if (!saved || saved->applied.updated != row_count) return std::nullopt;
  }
  const std::size_t peak = bench::peak_resident_bytes();
  figures.peak_rise = peak > before_resident ? peak - before_resident : 0;
  engine::close_table_state(*b.engine, ref);
  figures.resident = bench::resident_bytes();
  return figures;
}

void BM_StagedEditRounds(benchmark::State& state) {
  const std::filesystem::path file = bench::engine_tables_folder() / "rounds.db";
  if (!bench::make_ten_column_table(bench::Db::Sqlite, table, row_count, file)) {
    return state.SkipWithError("the table could not be made");
  }
  auto b = bench::open_db_engine(bench::Db::Sqlite, file);
  if (!b) return state.SkipWithError("the file could not be opened");
  std::vector<RoundFigures> figures;
  for (auto _ : state) {
    figures.clear();
    for (int round = 1; round <= rounds; ++round) {
      auto one = one_round(*b, round);
      if (!one) return state.SkipWithError("a round failed");
      figures.push_back(*one);
    }
  }
  constexpr double mib = 1024.0 * 1024.0;
  const double second = static_cast<double>(figures[1].resident);
  const double last = static_cast<double>(figures.back().resident);
  state.counters["rss_round_1_MiB"] = static_cast<double>(figures[0].resident) / mib;
  state.counters["rss_round_2_MiB"] = second / mib;
  state.counters["rss_last_MiB"] = last / mib;
  state.counters["growth_after_round_2_MiB"] = (last - second) / mib;
  state.counters["ratio_last_vs_round_2"] = last / second;
  state.counters["staged_row_bytes"] = static_cast<double>(figures.back().staged_bytes) / row_count;
  state.counters["staged_row_peak_bytes"] = static_cast<double>(figures.back().peak_rise) / row_count;
}

BENCHMARK(BM_StagedEditRounds)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
