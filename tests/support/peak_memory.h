#pragma once
// The most memory this process has held at once. Each test runs in a process
// of its own under ctest, so the rise across a step bounds what that step
// held at its peak, whatever the machine's speed.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace vesk::test {

inline std::size_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// The same for another process (a server under test), from its status file.
inline std::size_t peak_resident_bytes_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace vesk::test
