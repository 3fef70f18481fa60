/*
 * Checks that read_row_count takes an unsigned 64-bit number from the first cell of the first row,
 * and nothing from other input.
 */
#include "engine/results/row_count.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(ReadRowCountTest, StrictUnsignedDecimal) {
  // Spaces around the number are dropped, Unicode ones included, and a leading plus is allowed.
  // 18446744073709551615 is the largest value that fits; one more gives no count instead of
  // wrapping to 0. The literal is split so that \xA0 does not take in the digits 42.
  const std::pair<std::vector<core::Row>, std::optional<std::uint64_t>> cases[] = {
      {{{"42"}}, 42},
      {{{" 42\t"}}, 42},
      {{{"\xC2\xA0" "42\xE3\x80\x80"}}, 42},
      {{{"+42"}}, 42},
      {{{"18446744073709551615"}}, 18446744073709551615u},
      {{{"18446744073709551616"}}, std::nullopt},
      {{{"-1"}}, std::nullopt},
      {{{"+"}}, std::nullopt},
      {{{"4.0"}}, std::nullopt},
      {{{""}}, std::nullopt},
      {{{"4 2"}}, std::nullopt},
      {{{std::nullopt}}, std::nullopt},
      {{{}}, std::nullopt},
      {{}, std::nullopt},
      {{{"7", "x"}, {"9"}}, 7},
  };
  for (const auto& [rows, expected] : cases) {
    EXPECT_EQ(read_row_count(rows), expected) << (rows.empty() || rows[0].empty() ? "" : rows[0][0].value_or("NULL"));
  }
}

}  // namespace
}  // namespace vesk::engine
