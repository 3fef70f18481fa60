#pragma once
// The bytes the benchmark process holds allocated, counted while a count is
// open: each block malloc hands out adds its usable size, each block freed
// takes it away. What glibc keeps for itself after a free (its per-thread
// caches, its bins) is not counted, so the rise over a window is what the
// code run in it still holds, not how the allocator happens to keep its
// free blocks. One count at a time.

#include <cstdint>

namespace vesk::bench {

class LiveHeapCount {
 public:
  LiveHeapCount();
  ~LiveHeapCount();
  LiveHeapCount(const LiveHeapCount&) = delete;
  LiveHeapCount& operator=(const LiveHeapCount&) = delete;

  // Bytes allocated minus bytes freed since the count opened.
  std::int64_t rise() const;
  // Whether blocks are counted: false in a build where the sanitizers own
  // malloc, or where the count does not see a block it was shown.
  static bool available();
};

}  // namespace vesk::bench
