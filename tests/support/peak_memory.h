#pragma once
// The most memory this process has held at once. Each test runs in a process
// of its own under ctest, so the rise across a step bounds what that step
// held at its peak, whatever the machine's speed.

#include <sys/resource.h>

#include <cstddef>

namespace vesk::test {

inline std::size_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

}  // namespace vesk::test
