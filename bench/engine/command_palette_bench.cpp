// Quick open per keystroke over 50 connected databases holding 20,000
// tables, 200 open tabs and 500 past queries: a short query in quick open,
// and the candidate list (which also reads the history), each against one
// pass that only lower-cases the same texts (table names, tab titles and,
// for the candidates, the past queries) in the same run. "ratio" is the
// measured time / the anchor's.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "base/text/unicode_text.h"
#include "engine/connections/file_keychain.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/palette_context.h"
#include "engine/state/engine_state.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"

namespace {

using namespace vesk::engine;

// The texts add up to 50 x 400 table names plus 200 tab titles, 20,200 in all; the candidates'
// anchor lower-cases 500 past queries more.
constexpr std::uint64_t connections = 50;
constexpr std::uint64_t tables_each = 400;  // 20,000 in all
constexpr std::uint64_t tabs = 200;
constexpr std::uint64_t history = 500;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The word comes from t % 6 and both numbers are appended, so two different pairs never share a
// name: table_name(3, 8) takes word 2 and gives "invoice_lines_3_8". The accented word puts
// non-ASCII text into the lower-casing.
std::string table_name(std::uint64_t c, std::uint64_t t) {
  static const char* const words[] = {"orders", "customers", "invoice_lines", "Produkte", "événements", "stock"};
  return std::string(words[t % 6]) + "_" + std::to_string(c) + "_" + std::to_string(t);
}

struct PaletteBench {
  // Declared before the engine, which is given this runtime's executor: members go in reverse
  // order, so the runtime outlives it.
  vesk::base::Runtime runtime{1};
  std::filesystem::path folder;
  EngineContext engine;
  std::vector<std::string> texts;         // what quick open lower-cases
  std::vector<std::string> history_texts;  // what the candidates add

  // Fills the store, the sessions and the workspace through the engine, then the history through
  // sqlite3 itself. False at the first step that fails; the destructor still clears up what was
  // made by then.
  bool open() {
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    folder = ::mkdtemp(templ.data());
    auto store = Store::open(folder / "vesk.db", std::make_shared<FileKeychain>(folder));
    if (!store) return false;
    EngineParts parts;
    parts.executor = runtime.executor();
    parts.store = std::move(*store);
    engine = make_engine_state(std::move(parts));

    for (std::uint64_t c = 0; c < connections; ++c) {
      SavedConnection connection;
      connection.id = "c" + std::to_string(c);
      connection.name = "Server " + std::to_string(c);
      connection.host = "db" + std::to_string(c) + ".example";
      connection.position = static_cast<std::int64_t>(c);
      if (!engine->store->upsert_connection(connection, SecretChange::keep(), SecretChange::keep())) return false;
      std::vector<vesk::core::TableEntry> listing;
      for (std::uint64_t t = 0; t < tables_each; ++t) {
        listing.push_back({"public", table_name(c, t), false, std::nullopt});
        // Copied here because the listing is moved into the session state below.
        texts.push_back(listing.back().name);
      }
      // An attempt can only be finished with the generation it was begun with; any other answer in
      // the variant ends the setup.
      auto begun = engine->sessions->begin_connecting(connection.id);
      const auto* generation = std::get_if<std::uint64_t>(&begun);
      if (!generation) return false;
      engine->sessions->finish_attempt(connection.id, *generation,
                                       ConnectionState{ConnectionState::Open{c + 1, {}, std::move(listing)}});
    }
    {
      std::lock_guard guard(engine->shell->workspace_mutex);
      Workspace& workspace = engine->shell->workspace;
      for (std::uint64_t i = 0; i < tabs; ++i) {
        const std::uint64_t c = i % connections;
        // Tab i sits on connection i % 50 and names a table of its listing, as i stays under 400:
        // tab 57 is "Produkte_7_57" on connection 7. Passing the current size as the position
        // appends it.
        workspace.insert_tab_at("c" + std::to_string(c), "public", table_name(c, i), workspace.tabs.size());
        texts.push_back(table_name(c, i));
      }
      workspace.record_activation();
    }

    sqlite3* db = nullptr;
    // A second connection to the file the store has open. The history table is not created here,
    // so the store must have been opened first.
    if (sqlite3_open((folder / "vesk.db").c_str(), &db) != SQLITE_OK) return false;
    // One transaction spares a commit per row. After a failed insert the loop stops and COMMIT is
    // skipped, so closing the connection rolls the rows back.
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (std::uint64_t h = 0; ok && h < history; ++h) {
      // For h = 123 this is "select * from Produkte_23_123 where id = 23". No word holds a single
      // quote, which lets the text go into the SQL literal below as it is.
      const std::string sql = "select * from " + table_name(h % connections, h) + " where id = " + std::to_string(h % 50);
      history_texts.push_back(sql);
      const std::string insert =
          "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, \"rows\", ms, ran_at) "
          "VALUES ('c" + std::to_string(h % connections) + "', 'Server', 'dev', 'run', '" + sql +
          "', 'read', 'ok', 1, 1, " + std::to_string(h) + ")";
      ok = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }

  // The engine is let go before its folder is removed. The error_code overload reports a failed
  // removal instead of throwing, which in a destructor would end the process.
  ~PaletteBench() {
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The anchor: DoNotOptimize keeps each result alive, or the compiler could drop the calls and
  // leave nothing to measure.
  double lower_alone(bool with_history) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : texts) benchmark::DoNotOptimize(vesk::base::to_lower_unicode(text));
    if (with_history) {
      for (const std::string& text : history_texts) benchmark::DoNotOptimize(vesk::base::to_lower_unicode(text));
    }
    return seconds_since(start);
  }
};

void run(benchmark::State& bench, std::string_view query, PaletteMode mode) {
  PaletteBench palette;
  if (!palette.open()) {
    bench.SkipWithError("the engine could not be set up");
    return;
  }
  double measured = 0;
  double anchor = 0;
  std::size_t items = 0;
  // The library's own time covers the list and the anchor together, so the two are told apart by
  // the clock readings summed here. The setup above stays outside both.
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    auto list = command_palette_items(palette.engine, query, mode);
    measured += seconds_since(start);
    items = list.size();
    benchmark::DoNotOptimize(list);
    anchor += palette.lower_alone(mode == PaletteMode::Candidates);
  }
  // Both sums cover the same iterations, so their quotient needs no averaging. "items" is the list
  // length of the last iteration.
  bench.counters["ratio"] = anchor > 0 ? measured / anchor : 0;
  bench.counters["items"] = static_cast<double>(items);
}

void BM_QuickOpenShortQuery(benchmark::State& bench) { run(bench, "ord 1", PaletteMode::QuickOpen); }
BENCHMARK(BM_QuickOpenShortQuery)->Unit(benchmark::kMillisecond);

// The capitals match "événements" only once É is lowered to é, which an ASCII-only lower-casing
// would leave alone.
void BM_QuickOpenAccentedQuery(benchmark::State& bench) { run(bench, "ÉVÉN", PaletteMode::QuickOpen); }
BENCHMARK(BM_QuickOpenAccentedQuery)->Unit(benchmark::kMillisecond);

void BM_PaletteCandidates(benchmark::State& bench) { run(bench, "or", PaletteMode::Candidates); }
BENCHMARK(BM_PaletteCandidates)->Unit(benchmark::kMillisecond);

}  // namespace
