// The SQL editor's work against plain anchors measured in the same run:
// formatting a 1 MiB script against two lexer passes over the same text
// (the formatter lexes each statement and its check lexes both texts), and
// completion over a catalog of 5,000 tables against a plain prefix scan of
// the same names. "ratio" is the editor's time over the anchor's.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/sql/tokenizer.h"
#include "engine/editor/completion_words.h"
#include "engine/editor/sql_completion.h"
#include "engine/editor/sql_formatter.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

std::string script_of_one_mib() {
  std::string out;
  for (int i = 0; out.size() < 1'000'000; ++i) {
    out += fmt::format(
        "-- report {0}\nselect o.id, o.total, c.name, count(*) over (partition by c.id) as n\nfrom orders o "
        "join customers c on c.id = o.customer_id\nwhere o.total > {0} and c.name like 'a%' or o.id in (1, 2, 3)\n"
        "order by o.total desc limit 10;\ninsert into audit (what, at) values ('run {0}', now());\n",
        i);
  }
  return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_FormatSqlOneMiB(benchmark::State& state) {
  const std::string script = script_of_one_mib();
  engine::SqlFormatOptions options;
  double formatting = 0;
  double lexing = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto formatted = engine::format_sql(script, options);
    formatting += seconds_since(start);
    if (!formatted) state.SkipWithError("the script was refused");
    benchmark::DoNotOptimize(formatted);
    start = Clock::now();
    for (int pass = 0; pass < 2; ++pass) {
      auto tokens = core::tokenize_sql(script, core::SqlDialect::Postgres, false, false);
      benchmark::DoNotOptimize(tokens);
    }
    lexing += seconds_since(start);
  }
  state.counters["ratio"] = formatting / lexing;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_FormatSqlOneMiB)->Unit(benchmark::kMillisecond);

void BM_CompletionOverFiveThousandTables(benchmark::State& state) {
  std::vector<core::TableEntry> catalog;
  for (int i = 0; i < 5000; ++i) {
    catalog.push_back({.schema = i % 2 ? "public" : "sales", .name = fmt::format("table_{:04}", i)});
  }
  const std::string sql = "SELECT * FROM table_12";
  double completing = 0;
  double scanning = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const engine::CompletionScope scope = engine::complete_sql(catalog, core::SqlDialect::Postgres, sql, sql.size());
    engine::CompletionList list =
        engine::completion_words(scope, catalog, core::SqlDialect::Postgres, true, {}, {});
    completing += seconds_since(start);
    benchmark::DoNotOptimize(list);
    start = Clock::now();
    std::vector<const std::string*> found;
    for (const core::TableEntry& entry : catalog) {
      if (entry.name.starts_with("table_12")) found.push_back(&entry.name);
    }
    scanning += seconds_since(start);
    benchmark::DoNotOptimize(found);
  }
  state.counters["ratio"] = completing / scanning;
}
BENCHMARK(BM_CompletionOverFiveThousandTables)->Unit(benchmark::kMicrosecond);

}  // namespace
