#include "core/dialect/cell_texts.h"

#include <gtest/gtest.h>

#include "dialect_fixtures.h"

namespace vesk::core {
namespace {

using test::col;

const std::string bin(binary_cell_prefix);
const std::string cut(cut_cell_prefix);

TEST(CellTexts, BinaryCellHexReadsOnlyWellFormedMarkers) {
  struct Case {
    std::string text;
    std::optional<std::string> hex;
  };
  const Case cases[] = {
      {bin, ""},
      {bin + "0aFF", "0aFF"},
      {bin + "abc", std::nullopt},
      {bin + "0g", std::nullopt},
      {bin + "A", std::nullopt},
      {bin + "AB", "AB"},
      {bin + "zz", std::nullopt},
      {"vesk-binary:00", std::nullopt},
      {std::string("\0vesk-Binary:00", 15), std::nullopt},
      {std::string("\0vesk-binary", 12), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto hex = binary_cell_hex(c.text);
    EXPECT_EQ(hex ? std::optional<std::string>(*hex) : std::nullopt, c.hex) << c.text.substr(1);
    EXPECT_EQ(is_binary_cell_text(c.text), c.hex.has_value()) << c.text.substr(1);
  }
}

TEST(CellTexts, EncodeBinaryCellUsesLowerCaseDigitsUpToTheLimit) {
  EXPECT_EQ(encode_binary_cell(std::string("\x00\xFF", 2)), bin + "00ff");
  EXPECT_EQ(encode_binary_cell(""), bin);
  const std::string at_limit = encode_binary_cell(std::string(65536, '\x01'));
  EXPECT_EQ(at_limit.size(), 131085u);
  EXPECT_TRUE(is_binary_cell_text(at_limit));
  EXPECT_EQ(encode_binary_cell(std::string(65537, '\x01')), "<binary, 65537 bytes>");
}

TEST(CellTexts, ParseCutMarker) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::uint64_t, std::string>> parsed;
  };
  const Case cases[] = {
      {cut + "5000:abc", std::pair<std::uint64_t, std::string>{5000, "abc"}},
      {cut + "+5000:abc", std::pair<std::uint64_t, std::string>{5000, "abc"}},
      {cut + "7:a:b:c", std::pair<std::uint64_t, std::string>{7, "a:b:c"}},
      {cut + "7:", std::pair<std::uint64_t, std::string>{7, ""}},
      {cut + "18446744073709551615:x", std::pair<std::uint64_t, std::string>{18446744073709551615u, "x"}},
      {cut + "12:" + bin + "00", std::pair<std::uint64_t, std::string>{12, bin + "00"}},
      {cut + "-5:abc", std::nullopt},
      {cut + ":abc", std::nullopt},
      {cut + "+:abc", std::nullopt},
      {cut + "50 0:abc", std::nullopt},
      {cut + "18446744073709551616:abc", std::nullopt},
      {cut + "5000", std::nullopt},
      {"vesk-cut:5:abc", std::nullopt},
      {cut.substr(0, 9), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto marker = parse_cut_marker(c.text);
    ASSERT_EQ(marker.has_value(), c.parsed.has_value()) << c.text.substr(1);
    if (!marker) continue;
    EXPECT_EQ(marker->full_length, c.parsed->first);
    EXPECT_EQ(marker->prefix, c.parsed->second);
  }
  EXPECT_EQ(cut_cell_text(4097, "ab:c"), cut + "4097:ab:c");
}

TEST(CellTexts, BinaryOrSpatialTypeNames) {
  EXPECT_TRUE(is_binary_or_spatial_type(col("b", "VARBINARY", ValueClass::Other)));
  EXPECT_TRUE(is_binary_or_spatial_type(col("b", "geometrycollection", ValueClass::Other)));
  EXPECT_FALSE(is_binary_or_spatial_type(col("b", "varbinary(16)", ValueClass::Other)));
  EXPECT_FALSE(is_binary_or_spatial_type(col("b", "bit", ValueClass::Bool)));
  EXPECT_TRUE(is_binary_or_spatial_type(col("b", "bit", ValueClass::Other)));
  EXPECT_FALSE(is_binary_or_spatial_type(col("b", "json", ValueClass::Json)));
  EXPECT_FALSE(is_binary_or_spatial_type(col("b", "", ValueClass::Other)));
}

}  // namespace
}  // namespace vesk::core
