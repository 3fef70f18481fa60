// The benchmarks' entry: malloc set as the product sets it, so that what
// allocates and frees is measured as it runs in vesk.

#include <benchmark/benchmark.h>

#include "base/memory/allocator_tuning.h"

int main(int argc, char** argv) {
  vesk::base::tune_allocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
