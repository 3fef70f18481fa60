/*
 * Calls advise_huge_pages on ranges placed around a 2 MiB boundary and reads the kernel's own
 * record in /proc/self/smaps to see which huge pages took the advice. A huge page only partly
 * inside the range must stay unadvised. Each case uses a fresh anonymous mapping, so no advice
 * carries over.
 */
#include "base/memory/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::base {
namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
constexpr std::uintptr_t small_page = 4096;

// Whether the mapping that holds `address` carries the huge page advice
// ("hg" among its VmFlags in /proc/self/smaps).
bool advised(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    // Only a mapping's header line parses as hex, dash, hex. "AnonHugePages:" yields A, then "n"
    // as the dash, and fails at "H", so it leaves `inside` alone.
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      // The added space lets " hg " match as a whole word even when it is the last flag.
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

TEST(HugePages, OnlyTheWholeHugePagesInsideTheRangeAreAdvised) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no transparent huge pages";
  struct Case {
    const char* name;
    std::uintptr_t from;  // from the first 2 MiB boundary of the mapping
    std::uintptr_t size;
    bool first_advised;   // the huge page at the boundary
    bool second_advised;  // the one after it
  };
  const Case cases[] = {
      {"two whole huge pages and a little either side", -small_page, 2 * huge_page + 2 * small_page, true, true},
      {"one whole huge page, the next cut short", 0, 2 * huge_page - small_page, true, false},
      {"starting a page in: only the next whole", small_page, 2 * huge_page - small_page, false, true},
      {"a page in, just past the next boundary: none whole", small_page, huge_page + small_page, false, false},
      {"smaller than a huge page", 0, huge_page - small_page, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The boundary lies at most one huge page in, so the pages checked up to two beyond it are
    // still mapped.
    const std::size_t length = 5 * huge_page;
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    // Adding a full huge page before rounding down puts the boundary above base even when base is
    // aligned, which leaves a small page before it.
    const std::uintptr_t boundary = (base + huge_page) & ~(huge_page - 1);
    // A `from` of minus one small page wraps as unsigned, and the addition wraps back to 4096
    // bytes below the boundary.
    advise_huge_pages(reinterpret_cast<void*>(boundary + c.from), c.size);
    EXPECT_FALSE(advised(boundary - small_page));
    EXPECT_EQ(advised(boundary), c.first_advised);
    EXPECT_EQ(advised(boundary + huge_page), c.second_advised);
    EXPECT_FALSE(advised(boundary + 2 * huge_page));
    ::munmap(mapped, length);
  }
}

}  // namespace
}  // namespace vesk::base
