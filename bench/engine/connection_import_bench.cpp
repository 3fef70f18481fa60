// Connection import under files made to cost it.
//
// BM_PropertyListPeak: the peak resident size `read_property_list` adds
// while reading a binary property list: a 4 MiB string behind 2,000
// references (refused from its object table), one 1 MiB string behind
// seven (the largest fan-out that passes), and a list of small
// dictionaries just under the converted-text cap. "peak_MiB" is the rise
// of the peak over the resident size before the read; "ratio_vs_cap" is
// that rise over the 8 MiB cap on the converted text (goal: a small
// multiple, far from the gigabytes a copy per reference would take).
//
// BM_ImportThousandPicks: "importConnections" of the 1,000 servers of a
// password file (the listing again, the picks found by key, each saved
// with its password when the line has one), against the same 1,000 rows
// inserted by the sqlite3 library in one transaction, the floor, in the
// same run: "ratio_vs_insert".

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "engine/connection_import/import_run.h"
#include "engine/connection_import/property_list.h"
#include "engine/connections/file_keychain.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "../process_memory.h"

namespace {

using namespace vesk;
namespace ci = engine::connection_import;
namespace fs = std::filesystem;

void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A binary list: the given objects, four-byte offsets and references,
// object 0 on top.
std::string binary_list(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::uint64_t table = out.size();
  for (std::uint64_t offset : offsets) put_be(out, offset, 4);
  std::string trailer(6, '\0');
  trailer.push_back(4);  // offset width
  trailer.push_back(4);  // reference width
  put_be(trailer, objects.size(), 8);
  put_be(trailer, 0, 8);
  put_be(trailer, table, 8);
  return out + trailer;
}

std::string counted(unsigned char type, std::uint64_t count) {
  std::string object(1, static_cast<char>(type << 4 | 0x0F));
  object.push_back('\x12');
  put_be(object, count, 4);
  return object;
}

std::string references(unsigned char type, const std::vector<std::uint64_t>& refs, std::uint64_t count) {
  std::string object = counted(type, count);
  for (std::uint64_t r : refs) put_be(object, r, 4);
  return object;
}

std::string fan_out(std::uint64_t refs, std::uint64_t size) {
  return binary_list({references(0xA, std::vector<std::uint64_t>(refs, 1), refs), counted(0x5, size) + std::string(size, 'a')});
}

// An array of dictionaries of three short entries each, as many as stay
// under the cap once written.
std::string small_dictionaries() {
  const std::uint64_t count = 35'000;
  std::vector<std::string> objects;
  std::vector<std::uint64_t> dicts;
  objects.emplace_back();  // the array, filled in last
  const std::uint64_t key_host = 1, key_port = 2, key_user = 3, value = 4;
  objects.push_back(counted(0x5, 4) + "Host");
  objects.push_back(counted(0x5, 4) + "Port");
  objects.push_back(counted(0x5, 4) + "User");
  objects.push_back(counted(0x5, 3) + "app");
  for (std::uint64_t i = 0; i < count; ++i) {
    dicts.push_back(objects.size());
    objects.push_back(references(0xD, {key_host, key_port, key_user, value, value, value}, 3));
  }
  objects[0] = references(0xA, dicts, dicts.size());
  return binary_list(objects);
}

void BM_PropertyListPeak(benchmark::State& state) {
  std::string list;
  bool expect_value = true;
  switch (state.range(0)) {
    case 0:
      list = fan_out(2000, 4u << 20);
      expect_value = false;
      state.SetLabel("4 MiB behind 2,000 references");
      break;
    case 1:
      list = fan_out(7, 1u << 20);
      state.SetLabel("1 MiB behind 7 references");
      break;
    default:
      list = small_dictionaries();
      state.SetLabel("35,000 small dictionaries");
      break;
  }
  double rise = 0;
  for (auto _ : state) {
    const bool peak_reset = vesk::bench::reset_peak();
    const std::size_t before = peak_reset ? vesk::bench::resident_bytes() : vesk::bench::peak_resident_bytes();
    auto value = ci::read_property_list(list);
    if (value.has_value() != expect_value) {
      state.SkipWithError("the list was not read as expected");
      return;
    }
    benchmark::DoNotOptimize(value);
    value.reset();
    const std::size_t peak = vesk::bench::peak_resident_bytes();
    rise = std::max(rise, static_cast<double>(peak > before ? peak - before : 0));
  }
  state.counters["peak_MiB"] = rise / (1 << 20);
  state.counters["ratio_vs_cap"] = rise / static_cast<double>(ci::plist_max_converted_bytes);
  state.counters["file_MiB"] = static_cast<double>(list.size()) / (1 << 20);
}

BENCHMARK(BM_PropertyListPeak)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

struct ImportFolder {
  base::Runtime runtime{1};
  fs::path folder;
  fs::path home;
  engine::EngineContext engine;

  bool open() {
    std::string templ = (fs::temp_directory_path() / "vesk-bench-XXXXXX").string();
    folder = ::mkdtemp(templ.data());
    home = folder / "home";
    fs::create_directories(home);
    auto store = engine::Store::open(folder / "vesk.db", std::make_shared<engine::FileKeychain>(folder));
    if (!store) return false;
    engine::EngineParts parts;
    parts.executor = runtime.executor();
    parts.store = std::move(*store);
    engine = engine::make_engine_state(std::move(parts));
    return true;
  }

  ~ImportFolder() {
    engine.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor: the same number of connection rows written by the sqlite3
// library in one transaction into a fresh state database.
double insert_floor(int count) {
  ImportFolder target;
  if (!target.open()) return -1;
  target.engine.reset();
  sqlite3* db = nullptr;
  if (sqlite3_open((target.folder / "vesk.db").c_str(), &db) != SQLITE_OK) return -1;
  const auto start = std::chrono::steady_clock::now();
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string insert =
        "INSERT INTO connections (id, name, env, engine, host, port, username, \"database\", position, group_id) "
        "VALUES ('id-" + n + "', 'Db on h" + n + "', 'dev', 'postgres', 'h" + n + ".example', 5432, 'ann', 'db', " + n +
        ", 'g" + n + "')";
    ok = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  const double seconds = seconds_since(start);
  sqlite3_close(db);
  return ok ? seconds : -1;
}

void BM_ImportThousandPicks(benchmark::State& state) {
  const bool passwords = state.range(0) != 0;
  constexpr int kCount = 1000;
  double import_seconds = 0, floor_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ImportFolder target;
    if (!target.open()) {
      state.SkipWithError("the data folder could not be made");
      return;
    }
    {
      std::ofstream pgpass(target.home / ".pgpass");
      for (int i = 0; i < kCount; ++i)
        pgpass << "h" << i << ".example:5432:db:ann:" << (passwords ? "pw-" + std::to_string(i) : "") << "\n";
    }
    ::chmod((target.home / ".pgpass").c_str(), 0600);
    ::setenv("VESK_IMPORT_HOME", target.home.c_str(), 1);
    auto sources = ci::list_importable_connections(*target.engine, std::nullopt);
    if (!sources || sources->front().offers.size() != kCount) {
      state.SkipWithError("the listing did not offer every line");
      return;
    }
    std::vector<ci::ImportPick> picks;
    for (const ci::ImportOffer& offer : sources->front().offers) picks.push_back({offer.key, "dev"});
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    auto run = ci::run_connection_import(*target.engine, picks, std::nullopt);
    import_seconds += seconds_since(start);
    if (!run || run->imported.size() != kCount) {
      state.SkipWithError("the import did not save every pick");
      return;
    }

    state.PauseTiming();
    const double floor = insert_floor(kCount);
    if (floor < 0) {
      state.SkipWithError("the floor could not be measured");
      return;
    }
    floor_seconds += floor;
    ::unsetenv("VESK_IMPORT_HOME");
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["import_ms"] = import_seconds / n * 1e3;
  state.counters["insert_ms"] = floor_seconds / n * 1e3;
  state.counters["ratio_vs_insert"] = import_seconds / floor_seconds;
  state.SetLabel(passwords ? "with passwords" : "without passwords");
}

BENCHMARK(BM_ImportThousandPicks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
