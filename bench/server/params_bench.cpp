// Reading params records against parsing their text: a record holding one
// 512 KiB string, and one holding 50,000 small records. Each run parses the
// text with base::json::parse, then reads the value into the record; the
// "ratio" counter is read time / parse time of the same text in the same
// run (the read runs in path-recording mode, the costlier one), and
// "read_bytes" the bytes the read allocated and kept (the string moves into
// the record, so that case allocates nothing).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "server/params/filter_dto.h"
#include "server/params/read_params.h"
#include "server/params/record_types.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace bench {

struct ScriptParams {
  std::uint64_t conn = 0;
  Text sql;
  friend bool operator==(const ScriptParams&, const ScriptParams&) = default;
};

struct FiltersParams {
  std::uint64_t conn = 0;
  std::vector<FilterDto> filters;
};

}  // namespace bench

VESK_PARAMS_TYPE(bench::ScriptParams);
VESK_PARAMS_TYPE(bench::FiltersParams);

const TypeOps& TypeOf<bench::ScriptParams>::ops() {
  static const RecordType type("ScriptParams", UnknownKeys::Reject,
                               {required_field<&bench::ScriptParams::conn>("conn"),
                                required_field<&bench::ScriptParams::sql>("sql")});
  return type.ops;
}

const TypeOps& TypeOf<bench::FiltersParams>::ops() {
  static const RecordType type("FiltersParams", UnknownKeys::Reject,
                               {required_field<&bench::FiltersParams::conn>("conn"),
                                required_field<&bench::FiltersParams::filters>("filters")});
  return type.ops;
}

namespace {

namespace json = base::json;

std::string script_text() {
  std::string sql;
  while (sql.size() < (512u << 10)) sql += "SELECT id, name, \"quoted\" FROM public.orders WHERE id > 10;\n";
  sql.resize(512u << 10);
  std::string out;
  json::Writer w(out);
  w.begin_object().key("conn").integer(1).key("sql").string(sql).end_object();
  return out;
}

std::string filters_text() {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("conn").integer(1).key("filters").begin_array();
  for (int i = 0; i < 50'000; ++i) {
    w.begin_object().key("column").string("col" + std::to_string(i % 40)).key("op").string(i % 2 ? "Is" : "Gte");
    w.key("value").string(std::to_string(i)).end_object();
  }
  w.end_array().end_object();
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

template <class T>
void read_against_parse(benchmark::State& state, const std::string& text) {
  double parse_s = 0;
  double read_s = 0;
  std::size_t read_bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto parsed = json::parse(text);
    parse_s += seconds_since(start);
    if (!parsed) state.SkipWithError("parse failed");
    // The parsed value stays alive through the measure, so what the heap
    // holds more afterwards is what the read added.
    const std::size_t before = heap_in_use();
    T record{};
    start = std::chrono::steady_clock::now();
    auto failed = read_params_into("runQuery", *parsed, TypeOf<T>::ops(), &record);
    read_s += seconds_since(start);
    const std::size_t after = heap_in_use();
    read_bytes = after > before ? after - before : 0;
    if (failed) state.SkipWithError(failed->c_str());
    benchmark::DoNotOptimize(record);
  }
  state.counters["ratio"] = read_s / parse_s;
  state.counters["read_bytes"] = static_cast<double>(read_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParamsRead512KiBString(benchmark::State& state) {
  static const std::string text = script_text();
  read_against_parse<bench::ScriptParams>(state, text);
}

void BM_ParamsRead50kFilters(benchmark::State& state) {
  static const std::string text = filters_text();
  read_against_parse<bench::FiltersParams>(state, text);
}

BENCHMARK(BM_ParamsRead512KiBString)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParamsRead50kFilters)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk::server::params
