// The sidebar's listing ("listConnections": the saved rows read, then one
// summary each, passwords looked up in the secret store with nothing cached
// by the dispatcher; the secret store keeps its parsed file while the file
// holds the same bytes, as in the app) of 5,000 saved connections, each
// with a password, against the same
// listing of 500 in the same run. A listing that reads the list or the
// secret file once per item grows with the square of the count; one that
// reads them once per call stays near 10 times the smaller one.
// "ratio_5000_vs_500" is the larger listing's time / the smaller one's.
//
// The listing of 5,000 with its reply's text, against `vesk connection list`
// reading the same folder (a process started, the same rows read):
// "ratio_vs_cli", each side's fastest of five. And saves of new connections
// with a password ("saveConnection": the store's write, the secret file
// written whole, the reply's summary) among 50 and among 5,000 saved:
// "ratio_5000_vs_50" (the larger's mean save over the smaller's; goal 2 at
// most) and "held_KiB_per_1000_saves" (the rise of the bytes held, counted
// block by block, over the saves among 5,000, after one save has filled
// SQLite's page cache with the table it reads and the index on ids has been
// read: what they leave held besides the rows and secrets they add; goal
// 0). Each folder is as that many saves through the app leave it: UUID ids,
// a password each, the sidebar's expanded list as full as the app lets it
// grow. The vesk binary is the build's own next to the benchmarks, or
// VESK_BIN.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/runtime/runtime.h"
#include "base/text/random_uuid.h"
#include "engine/connections/connection_groups.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/file_keychain.h"
#include "engine/connections/store_connection.h"
#include "engine/connections/ui_prefs.h"
#include "engine/settings/patch_checks.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "server/dispatch/connection_listing.h"
#include "server/dispatch/dispatcher_state.h"
#include "server/wire/connection_summary_dto.h"
#include "server/wire/encode/reply_value.h"
#include "../live_heap.h"
#include "../process_memory.h"

namespace {

using namespace vesk;

struct SavedFolder {
  base::Runtime runtime{1};
  std::filesystem::path folder;
  engine::EngineContext engine;

  bool open(int count) {
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    folder = ::mkdtemp(templ.data());
    {
      auto store = engine::Store::open(folder / "vesk.db", std::make_shared<engine::FileKeychain>(folder));
      if (!store) return false;
    }
    // The folder as that many saves through the app leave it, written in one
    // go (saving them one by one rewrites the secret file each time): ids
    // are UUIDs, every connection has a password, and the sidebar's
    // preferences name as many as expanded as the app lets new connections
    // join that list.
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ids.push_back(base::new_random_uuid());
    sqlite3* db = nullptr;
    if (sqlite3_open((folder / "vesk.db").c_str(), &db) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < count; ++i) {
      const std::string n = std::to_string(i);
      const std::string insert =
          "INSERT INTO connections (id, name, env, engine, host, port, username, \"database\", position, group_id) "
          "VALUES ('" + ids[static_cast<std::size_t>(i)] + "', 'Server " + n + "', 'dev', 'postgres', 'db" + n +
          ".example', 5432, 'app', 'shop', " + n + ", 'g" + std::to_string(i % 40) + "')";
      ok = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    engine::UiPrefs prefs;
    const auto expanded = static_cast<std::ptrdiff_t>(std::min(ids.size(), engine::max_string_set_entries));
    prefs.expanded_envs.insert(ids.begin(), ids.begin() + expanded);
    const std::string prefs_text = base::json::to_string(base::json::Value(prefs.to_json()));
    sqlite3_stmt* put = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO ui_state (key, value) VALUES ('ui.prefs', ?1)", -1, &put, nullptr) ==
                   SQLITE_OK;
    ok = ok && sqlite3_bind_text(put, 1, prefs_text.data(), static_cast<int>(prefs_text.size()), SQLITE_STATIC) ==
                   SQLITE_OK;
    ok = ok && sqlite3_step(put) == SQLITE_DONE;
    sqlite3_finalize(put);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!ok) return false;
    // In key order, as the app writes it.
    std::sort(ids.begin(), ids.end());
    std::string secrets;
    base::json::Writer writer(secrets);
    writer.begin_object().key("com.vesk.app").begin_object();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      writer.key(ids[i] + ":password").string("password-" + std::to_string(i));
    }
    writer.end_object().end_object();
    {
      FILE* file = std::fopen((folder / "secrets.json").c_str(), "w");
      if (file == nullptr) return false;
      std::fwrite(secrets.data(), 1, secrets.size(), file);
      std::fclose(file);
    }
    auto store = engine::Store::open(folder / "vesk.db", std::make_shared<engine::FileKeychain>(folder));
    if (!store) return false;
    engine::EngineParts parts;
    parts.executor = runtime.executor();
    parts.store = std::move(*store);
    engine = engine::make_engine_state(std::move(parts));
    return true;
  }

  ~SavedFolder() {
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // One listing as the method builds it, with a dispatcher that has looked
  // nothing up yet; its time in seconds, or a negative value on failure.
  double list() {
    server::DispatcherState dispatcher;
    const auto start = std::chrono::steady_clock::now();
    auto connections = engine::load_saved_connections(*engine);
    if (!connections) return -1;
    auto summaries = server::summarize_connections(*engine, dispatcher, *connections);
    if (!summaries) return -1;
    benchmark::DoNotOptimize(summaries->data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // The listing as the method answers it, its reply's text included.
  double list_reply() {
    server::DispatcherState dispatcher;
    const auto start = std::chrono::steady_clock::now();
    auto connections = engine::load_saved_connections(*engine);
    if (!connections) return -1;
    auto summaries = server::summarize_connections(*engine, dispatcher, *connections);
    if (!summaries) return -1;
    const std::string text =
        base::json::to_string(server::to_reply_value(server::ListConnectionsResult{std::move(*summaries)}));
    benchmark::DoNotOptimize(text.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // Every id in index order, through the store's own connection.
  bool read_id_index() {
    auto held = engine->store->lock();
    return sqlite3_exec(held.db(), "SELECT id FROM connections ORDER BY id", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  // One save of a new connection with a password, as the method makes it
  // and its reply; its time in seconds, or a negative value on failure.
  double save_new(int n) {
    server::DispatcherState dispatcher;
    engine::SavedConnection c;
    c.name = "Added " + std::to_string(n);
    c.engine = core::EngineKind::Postgres;
    c.host = "added" + std::to_string(n) + ".example";
    c.port = 5432;
    c.username = "app";
    c.database = "shop";
    const auto start = std::chrono::steady_clock::now();
    auto saved = engine::store_saved_connection(*engine, std::move(c), engine::SecretChange::set("secret " + std::to_string(n)),
                                                engine::SecretChange::keep(), std::nullopt);
    if (!saved) return -1;
    std::optional<engine::SidebarColor> color;
    if (auto stored = engine::read_connection_color(*engine->store, saved->connection.id)) color = *stored;
    server::SaveConnectionResult reply{server::summarize_connection(*engine, dispatcher, saved->connection, color),
                                       saved->is_new, saved->reconnect, saved->keychain_failed, false};
    benchmark::DoNotOptimize(server::to_reply_value(reply));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

std::string vesk_binary() {
  if (const char* given = std::getenv("VESK_BIN"); given != nullptr && *given != '\0') return given;
  std::error_code ignored;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path().parent_path() / "src" / "server" / "vesk").string();
}

void ListConnections(benchmark::State& state) {
  SavedFolder small;
  SavedFolder large;
  if (!small.open(500) || !large.open(5000)) {
    state.SkipWithError("could not set up the saved connections");
    return;
  }
  double small_total = 0;
  double large_total = 0;
  for (auto _ : state) {
    const double small_seconds = small.list();
    const double large_seconds = large.list();
    if (small_seconds < 0 || large_seconds < 0) {
      state.SkipWithError("the listing failed");
      return;
    }
    small_total += small_seconds;
    large_total += large_seconds;
    state.SetIterationTime(large_seconds);
  }
  state.counters["ratio_5000_vs_500"] = small_total > 0 ? large_total / small_total : 0;
}

BENCHMARK(ListConnections)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void ListConnectionsVsCli(benchmark::State& state) {
  SavedFolder large;
  if (!large.open(5000)) {
    state.SkipWithError("could not set up the saved connections");
    return;
  }
  const std::string binary = vesk_binary();
  if (!std::filesystem::exists(binary)) {
    state.SkipWithError("the vesk binary was not found; set VESK_BIN");
    return;
  }
  const std::string folder = large.folder.string();
  const std::string command =
      "HOME='" + folder + "' VESK_DATA_DIR='" + folder + "' '" + binary + "' connection list > /dev/null";
  double listing = 0;
  double cli = 0;
  for (auto _ : state) {
    const double seconds = large.list_reply();
    const auto start = std::chrono::steady_clock::now();
    const bool ran = std::system(command.c_str()) == 0;
    const double cli_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < 0 || !ran) {
      state.SkipWithError(ran ? "the listing failed" : "vesk connection list failed");
      return;
    }
    state.SetIterationTime(seconds);
    if (listing == 0 || seconds < listing) listing = seconds;
    if (cli == 0 || cli_seconds < cli) cli = cli_seconds;
  }
  state.counters["cli_ms"] = cli * 1000;
  state.counters["ratio_vs_cli"] = cli > 0 ? listing / cli : 0;
}

BENCHMARK(ListConnectionsVsCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void SaveConnection(benchmark::State& state) {
  constexpr int saves = 50;
  SavedFolder small;
  SavedFolder large;
  if (!small.open(50) || !large.open(5000)) {
    state.SkipWithError("could not set up the saved connections");
    return;
  }
  if (!bench::LiveHeapCount::available()) {
    state.SkipWithError("this build does not count the bytes held");
    return;
  }
  double small_total = 0;
  double large_total = 0;
  int n = 0;
  // The first save reads every row of the larger store, and SQLite keeps
  // the pages it read (a bounded cache): that is not what a save leaves.
  // Nor are the pages of the index on ids, which the saves' inserts would
  // otherwise bring in one by one: they are read first as well.
  if (small.save_new(++n) < 0 || large.save_new(++n) < 0 || !large.read_id_index()) {
    state.SkipWithError("a save failed");
    return;
  }
  // The disk's queue is emptied of what earlier benchmarks wrote (gigabytes
  // of exports): the saves' flushes would wait behind it, the larger file's
  // the longer.
  ::sync();
  // A save into each folder in turn: the host's slower and faster spells
  // then fall on both sides alike, where a run of saves into one folder and
  // then the other set the one spell against the other. Each side's seconds;
  // a negative total when a save fails.
  const auto save_in_turn = [&n, &small, &large] {
    std::pair<double, double> totals{0, 0};
    for (int i = 0; i < saves; ++i) {
      const double small_seconds = small.save_new(++n);
      const double large_seconds = small_seconds < 0 ? -1 : large.save_new(++n);
      if (small_seconds < 0 || large_seconds < 0) return std::pair<double, double>{-1, -1};
      totals.first += small_seconds;
      totals.second += large_seconds;
    }
    return totals;
  };
  for (auto _ : state) {
    const auto [small_seconds, large_seconds] = save_in_turn();
    if (small_seconds < 0 || large_seconds < 0) {
      state.SkipWithError("a save failed");
      return;
    }
    small_total += small_seconds;
    large_total += large_seconds;
    state.SetIterationTime(large_seconds / saves);
  }
  // What saves into the larger folder leave held, counted over saves of
  // that folder alone.
  std::int64_t rise = 0;
  {
    const bench::LiveHeapCount held;
    for (int i = 0; i < saves; ++i) {
      if (large.save_new(++n) < 0) {
        state.SkipWithError("a save failed");
        return;
      }
    }
    rise = held.rise();
  }
  state.counters["ratio_5000_vs_50"] = small_total > 0 ? large_total / small_total : 0;
  state.counters["held_KiB_per_1000_saves"] = static_cast<double>(rise) / 1024.0 * 1000.0 / saves;
  state.counters["resident_MiB"] = static_cast<double>(bench::resident_bytes()) / (1024.0 * 1024.0);
}

BENCHMARK(SaveConnection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
