#include "engine/connections/byte_size.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(ByteSize, BytesThen1024BasedUnitsUpToPetabytes) {
  constexpr std::uint64_t kb = 1024;
  constexpr std::uint64_t pb = kb * kb * kb * kb * kb;
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {10 * kb - 1, "10.0 KB"},  // still below 10 before rounding
      {10 * kb, "10 KB"},
      {1023 * kb, "1023 KB"},
      {kb * kb, "1.0 MB"},
      {10'485'760, "10 MB"},
      {512 * kb * kb, "512 MB"},
      {3 * kb * kb * kb * kb, "3.0 TB"},
      {pb, "1.0 PB"},
      {2048 * pb, "2048 PB"},
      {UINT64_MAX, "16384 PB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace vesk::engine
