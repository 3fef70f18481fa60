// Matching UI method names: all 210 names, each looked up once per pass,
// against a std::unordered_map<std::string_view, ...> lookup of the same
// names in the same run. "ratio" is match time over map time;
// "allocations_per_match" counts the heap allocations a match makes (none
// expected). The names are copies, so no lookup can win by pointer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/dispatch/method.h"

namespace {

// Allocations made by this thread, for the allocation count above. The
// global operator new of the benchmark binary counts them; the count costs
// one thread-local increment per allocation.
thread_local std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using vesk::server::find_method;
using vesk::server::method_names;

void BM_MethodMatch(benchmark::State& state) {
  const std::vector<std::string> names(method_names.begin(), method_names.end());
  std::unordered_map<std::string_view, std::uint8_t> anchor;
  for (std::size_t i = 0; i < method_names.size(); ++i) anchor.emplace(method_names[i], static_cast<std::uint8_t>(i));

  double match_seconds = 0;
  double map_seconds = 0;
  std::size_t match_allocations = 0;
  for (auto _ : state) {
    const std::size_t before = allocations;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) benchmark::DoNotOptimize(find_method(name));
    match_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    match_allocations += allocations - before;

    start = std::chrono::steady_clock::now();
    for (const std::string& name : names) benchmark::DoNotOptimize(anchor.find(name));
    map_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double matches = static_cast<double>(state.iterations()) * static_cast<double>(names.size());
  state.counters["ns_per_match"] = match_seconds * 1e9 / matches;
  state.counters["map_ns_per_lookup"] = map_seconds * 1e9 / matches;
  state.counters["ratio"] = match_seconds / map_seconds;
  state.counters["allocations_per_match"] = static_cast<double>(match_allocations) / matches;
}

BENCHMARK(BM_MethodMatch);

}  // namespace
