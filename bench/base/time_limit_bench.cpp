// The cost a time limit and a cancel wait add to one short awaited step, on
// a runtime of four workers, against the race each replaces (the step raced
// against a timer task, or against a task waiting for the cancel), measured
// in the same run. "ratio_vs_race" is the limited step's time over the raced
// step's time (fastest of five rounds each); a page of rows passes through
// several of these.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/runtime/runtime.h"

namespace {

using vesk::base::Async;
using vesk::base::CancelHandle;
using Clock = std::chrono::steady_clock;

constexpr int steps = 2000;
constexpr int rounds = 5;

// A step that gives its worker up once, as a database reply does.
Async<int> one_step() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return 1;
}

enum class Way { Limited, RacedTimer, UntilCancelled, RacedCancel };

Async<double> steps_seconds(Way way) {
  const CancelHandle never;
  long sum = 0;
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    switch (way) {
      case Way::Limited: sum += *co_await vesk::base::with_timeout(std::chrono::hours(1), one_step()); break;
      case Way::RacedTimer:
        sum += std::get<0>(co_await vesk::base::race(one_step(), vesk::base::sleep_for(std::chrono::hours(1))));
        break;
      case Way::UntilCancelled: sum += *co_await vesk::base::until_cancelled(never, one_step()); break;
      case Way::RacedCancel: sum += std::get<0>(co_await vesk::base::race(one_step(), never.cancelled())); break;
    }
  }
  if (sum != steps) std::abort();
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

void measure(benchmark::State& state, Way ours, Way anchor) {
  vesk::base::Runtime runtime(4);
  double ours_best = 1e9;
  double anchor_best = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      // Side by side, so both meet the same phases of a busy machine.
      ours_best = std::min(ours_best, runtime.block_on(steps_seconds(ours)));
      anchor_best = std::min(anchor_best, runtime.block_on(steps_seconds(anchor)));
    }
  }
  state.counters["us_per_step"] = ours_best / steps * 1e6;
  state.counters["race_us_per_step"] = anchor_best / steps * 1e6;
  state.counters["ratio_vs_race"] = ours_best / anchor_best;
}

void BM_TimeLimitedStep(benchmark::State& state) { measure(state, Way::Limited, Way::RacedTimer); }
void BM_CancellableStep(benchmark::State& state) { measure(state, Way::UntilCancelled, Way::RacedCancel); }

}  // namespace

BENCHMARK(BM_TimeLimitedStep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancellableStep)->Iterations(1)->Unit(benchmark::kMillisecond);
