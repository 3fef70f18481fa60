#include "base/memory/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vesk::base {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  if (size < huge_page || start > UINTPTR_MAX - size) return;
  const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (start + size) & ~(huge_page - 1);
  if (first >= last) return;
  // Only advice: a kernel without huge pages refuses it (EINVAL), and the
  // memory then works as before.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace vesk::base
