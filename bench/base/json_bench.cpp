// Parse + write of a 16 MiB frame with the JSON layer, against plain
// Boost.JSON parse + serialize of the same text in the same run. The
// "ratio" counter is layer time / Boost.JSON time (target: at most 1.5).

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <string>

#include "base/json/parse.h"
#include "base/json/writer.h"

namespace {

using vesk::base::json::Writer;

constexpr std::size_t kFrameBytes = 16u << 20;

// A result frame: a header, the columns, then rows of mixed cells (ids,
// short and long texts, decimals, nulls, booleans, timestamps, the odd
// escape and non-ASCII letter). Shape 0 sends rows as arrays, shape 1 as
// objects keyed by column name.
std::string make_frame(int shape) {
  static const char* const kColumns[] = {"id", "name", "price", "note", "active", "created_at", "big", "description"};
  std::string out;
  out.reserve(kFrameBytes + 4096);
  Writer w(out);
  w.begin_object().key("type").string("rows").key("id").integer(42).key("data").begin_object();
  w.key("columns").begin_array();
  for (const char* c : kColumns) w.begin_object().key("name").string(c).key("type").string("text").end_object();
  w.end_array().key("rows").begin_array();
  for (std::uint64_t i = 0; out.size() < kFrameBytes; ++i) {
    const auto cell = [&](int col) -> Writer& {
      if (shape == 1) w.key(kColumns[col]);
      return w;
    };
    shape == 0 ? w.begin_array() : w.begin_object();
    cell(0).integer(i);
    cell(1).string("customer " + std::to_string(i % 977));
    cell(2).f64(static_cast<double>(i % 10000) / 100.0 + 0.25);
    if (i % 5 == 0) {
      cell(3).null();
    } else {
      cell(3).string(i % 7 == 0 ? "caf\xC3\xA9 \"special\"\n" : "ok");
    }
    cell(4).boolean(i % 2 == 0);
    cell(5).string("2024-03-0" + std::to_string(1 + i % 9) + " 12:34:56.789+00");
    cell(6).integer(9'000'000'000'000ull + i * 7919);
    cell(7).string("A longer description text of the row, with several words in it, number " + std::to_string(i));
    shape == 0 ? w.end_array() : w.end_object();
  }
  w.end_array().end_object().end_object();
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_JsonFrameParseWrite(benchmark::State& state) {
  const std::string frame = make_frame(static_cast<int>(state.range(0)));
  // The frame came from our writer, so reading and writing it again must
  // give it back byte for byte.
  if (auto check = vesk::base::json::parse(frame); !check || vesk::base::json::to_string(*check) != frame) {
    state.SkipWithError("the frame does not survive a round trip");
    return;
  }
  double layer_parse = 0, layer_write = 0, boost_parse = 0, boost_write = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto value = vesk::base::json::parse(frame);
    layer_parse += seconds_since(t);
    t = std::chrono::steady_clock::now();
    std::string text = vesk::base::json::to_string(*value);
    layer_write += seconds_since(t);
    benchmark::DoNotOptimize(text.data());

    t = std::chrono::steady_clock::now();
    boost::json::value bvalue = boost::json::parse(frame);
    boost_parse += seconds_since(t);
    t = std::chrono::steady_clock::now();
    std::string btext = boost::json::serialize(bvalue);
    boost_write += seconds_since(t);
    benchmark::DoNotOptimize(btext.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["layer_parse_ms"] = layer_parse / n * 1e3;
  state.counters["layer_write_ms"] = layer_write / n * 1e3;
  state.counters["boost_parse_ms"] = boost_parse / n * 1e3;
  state.counters["boost_write_ms"] = boost_write / n * 1e3;
  state.counters["ratio"] = (layer_parse + layer_write) / (boost_parse + boost_write);
  state.SetBytesProcessed(static_cast<std::int64_t>(frame.size()) * state.iterations());
  state.SetLabel(state.range(0) == 0 ? "rows as arrays" : "rows as objects");
}

BENCHMARK(BM_JsonFrameParseWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
