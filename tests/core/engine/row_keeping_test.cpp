// What a run keeps of its rows: long values cut to the grid's head and full
// length as they are read, and rows taken only within the run's byte bound.

#include "core/engine/row_keeping.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/utf8.h"
#include "core/dialect/cell_texts.h"
#include "core/engine/binary_cells.h"
#include "core/dialect/table_queries.h"

namespace vesk::core {
namespace {

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(RowKeeping, ALongValueIsKeptAsItsHeadAndFullLength) {
  const std::string accented = times("\u00e9", long_value_bytes);  // twice the limit in bytes
  const std::string invalid = std::string(long_value_bytes, 'x') + "\xff";
  const std::string nul_led("\0vesk-cut:3:abc", 15);
  const std::string long_nul_led = std::string(1, '\0') + std::string(long_value_bytes, 'z');
  struct Case {
    std::string raw;
    bool cut;
    Cell kept;
  };
  const Case cases[] = {
      {"short", true, std::string("short")},
      {std::string(long_value_bytes, 'y'), true, std::string(long_value_bytes, 'y')},
      {accented, true, cut_cell_text(accented.size(), times("\u00e9", cut_prefix_units))},
      {accented, false, accented},
      // Mended first: its length is the mended text's, U+FFFD's three bytes
      // in place of the one invalid byte.
      {invalid, true, cut_cell_text(long_value_bytes + 3, std::string(cut_prefix_units, 'x'))},
      {"\xff", true, std::string("\uFFFD")},
      // A real text that begins with NUL is kept marked, cut or not; a long
      // one becomes a cut marker, never read back as the value.
      {nul_led, true, std::string(marked_text_prefix) + nul_led},
      {nul_led, false, std::string(marked_text_prefix) + nul_led},
      {long_nul_led, true, cut_cell_text(long_nul_led.size(), long_nul_led.substr(0, cut_prefix_units))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_cell(c.raw, c.cut), c.kept) << c.raw.size() << " " << c.cut;
  }
  EXPECT_EQ(cut_long_value(std::nullopt), Cell());

  // Cut from its head alone, a long value with invalid bytes anywhere comes
  // as the whole value mended and then cut would.
  const std::string bad_head = "\xff\xe2\x82" + times("\u00e9", long_value_bytes);
  // Four-byte characters up to the head's last one, which is invalid.
  const std::string bad_at_the_cut = times("\U0001F600", cut_prefix_units - 1) + "\xff" +
                                     times("\U0001F600", long_value_bytes) + "\xe2\x82";
  for (const std::string& raw : {bad_head, bad_at_the_cut}) {
    const std::string mended = base::to_valid_utf8(raw);
    EXPECT_EQ(text_cell(raw, true), cut_long_value(mended)) << raw.size();
  }
}

TEST(RowKeeping, ABinaryValueIsCutFromItsHeadAsItsWholeCellTextWouldBe) {
  // Around the cell text's limit (13 bytes of prefix, two digits a byte).
  for (const std::size_t size : {std::size_t{0}, std::size_t{3}, cut_binary_head_bytes, std::size_t{4089},
                                 std::size_t{4090}, std::size_t{100'000}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string whole = encode_binary_cell(bytes);
    EXPECT_EQ(binary_cell(bytes, false), whole) << size;
    EXPECT_EQ(binary_cell(bytes, true), cut_long_value(whole)) << size;
    if (size > long_value_bytes) {
      EXPECT_EQ(cut_binary_cell(std::string_view(bytes).substr(0, cut_binary_head_bytes), size), cut_long_value(whole));
    }
  }
}

TEST(RowKeeping, RowsAreTakenWithinTheBoundAndNoneOnceOneIsRefused) {
  const Row wide{std::string(1000, 'w')};
  const Row narrow{std::string("n")};
  RowAllowance unbounded(RowKeeping{.cut_long_values = false, .byte_bound = 0});
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(unbounded.admit(wide));

  RowAllowance allowance(RowKeeping{.cut_long_values = true, .byte_bound = 3 * row_bytes(wide) + row_bytes(narrow)});
  EXPECT_TRUE(allowance.cuts());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(allowance.admit(wide)) << i;
  EXPECT_FALSE(allowance.spent());
  EXPECT_FALSE(allowance.admit(wide));
  EXPECT_TRUE(allowance.spent());
  // A row that would fit what is left is refused too: the rows kept stay
  // the first rows of the answer.
  EXPECT_FALSE(allowance.admit(narrow));
}

}  // namespace
}  // namespace vesk::core
