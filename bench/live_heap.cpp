#include "live_heap.h"

#include <errno.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_COUNT_LIVE_HEAP 0
#else
#define VESK_COUNT_LIVE_HEAP 1
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> counted{0};

#if VESK_COUNT_LIVE_HEAP
// Off, a call costs one relaxed load: the other benchmarks run at malloc's
// own pace.
inline void count(void* block, std::int64_t sign) {
  if (block != nullptr && counting.load(std::memory_order_relaxed)) {
    counted.fetch_add(sign * static_cast<std::int64_t>(::malloc_usable_size(block)), std::memory_order_relaxed);
  }
}
#endif

}  // namespace

#if VESK_COUNT_LIVE_HEAP
// glibc's allocator itself, under the names it exports for an allocator
// that wraps it; every caller in the process, libraries included, reaches
// the definitions below instead.
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

void* malloc(std::size_t size) {
  void* block = __libc_malloc(size);
  count(block, 1);
  return block;
}

void free(void* block) {
  count(block, -1);
  __libc_free(block);
}

void* calloc(std::size_t n, std::size_t size) {
  void* block = __libc_calloc(n, size);
  count(block, 1);
  return block;
}

void* realloc(void* block, std::size_t size) {
  const std::int64_t before =
      block != nullptr && counting.load(std::memory_order_relaxed) ? ::malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  // A failed realloc keeps the block; a realloc to nothing frees it.
  if (moved == nullptr && size != 0) return nullptr;
  if (counting.load(std::memory_order_relaxed)) {
    const std::int64_t after = moved != nullptr ? static_cast<std::int64_t>(::malloc_usable_size(moved)) : 0;
    counted.fetch_add(after - before, std::memory_order_relaxed);
  }
  return moved;
}

void* reallocarray(void* block, std::size_t n, std::size_t size) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(n, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

void* memalign(std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  count(block, 1);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(std::size_t size) {
  void* block = __libc_valloc(size);
  count(block, 1);
  return block;
}

void* pvalloc(std::size_t size) {
  void* block = __libc_pvalloc(size);
  count(block, 1);
  return block;
}
}
#endif

namespace vesk::bench {

LiveHeapCount::LiveHeapCount() {
  counted.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_seq_cst);
}

LiveHeapCount::~LiveHeapCount() { counting.store(false, std::memory_order_seq_cst); }

std::int64_t LiveHeapCount::rise() const { return counted.load(std::memory_order_seq_cst); }

bool LiveHeapCount::available() {
  if (VESK_COUNT_LIVE_HEAP == 0) return false;
  // A count that sees nothing would read as flat: a block of known size
  // must show, and go again when freed.
  constexpr std::size_t probe_size = 1 << 16;
  const LiveHeapCount count;
  void* probe = std::malloc(probe_size);
  asm volatile("" : : "g"(probe) : "memory");
  const bool seen = count.rise() >= static_cast<std::int64_t>(probe_size);
  std::free(probe);
  asm volatile("" : : : "memory");
  return seen && count.rise() == 0;
}

}  // namespace vesk::bench
