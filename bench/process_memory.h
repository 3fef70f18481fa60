#pragma once
// What the benchmark process holds, read from /proc: its resident size now,
// and the peak since the last `reset_peak` (VmHWM).

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace vesk::bench {

inline std::size_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

inline std::size_t peak_resident_bytes() {
  std::size_t kib = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmHWM: %zu kB", &kib) == 1) break;
    }
    std::fclose(status);
  }
  return kib * 1024;
}

// Starts the peak again from the present resident size. False when the
// kernel does not allow it, so the peak read after is the process's own.
inline bool reset_peak() {
  FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

}  // namespace vesk::bench
