/*
 * Pins down the in-band markers that let one cell string carry plain text, a binary value as hex,
 * or the start of a longer value. A marker begins with a NUL byte, and real text that also begins
 * with NUL gets a mark of its own so that it can't be mistaken for one. Writers and readers are
 * checked against each other, and malformed markers must be refused, which leaves them to be
 * handled as text. One more test decides per engine which column types hold binary values.
 */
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
  // A bare marker is a valid empty value, while an odd digit count or a non-hex digit makes the
  // whole text no marker. Digits come back in the case they had. The explicit lengths 15 and 12
  // are needed because a plain C string would end at the leading NUL.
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

TEST(CellTexts, EncodeBinaryCellUsesLowerCaseDigitsForTheWholeValue) {
  EXPECT_EQ(encode_binary_cell(std::string("\x00\xFF", 2)), bin + "00ff");
  EXPECT_EQ(encode_binary_cell(""), bin);
  // The marker takes 13 bytes and each value byte two digits, so 65536 bytes give 131085. The
  // sizes around 65536 and well above it show that nothing is cut.
  for (const std::size_t size : {65536u, 65537u, 200000u}) {
    const std::string whole = encode_binary_cell(std::string(size, '\x01'));
    EXPECT_EQ(whole.size(), 13 + 2 * size);
    EXPECT_TRUE(is_binary_cell_text(whole));
  }
}

TEST(CellTexts, ParseCutMarker) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::uint64_t, std::string>> parsed;
  };
  // The length ends at the first colon, so 7:a:b:c gives 7 and a:b:c. A plus sign is accepted but
  // a minus is not, and the largest 64-bit number passes where one more is refused instead of
  // wrapping round.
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
    // Stops the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(marker.has_value(), c.parsed.has_value()) << c.text.substr(1);
    if (!marker) continue;
    EXPECT_EQ(marker->full_length, c.parsed->first);
    EXPECT_EQ(marker->prefix, c.parsed->second);
  }
  EXPECT_EQ(cut_cell_text(4097, "ab:c"), cut + "4097:ab:c");
}

TEST(CellTexts, BinaryOrSpatialTypeNamesPerEngine) {
  constexpr EngineKind my = EngineKind::MySql;
  constexpr EngineKind pg = EngineKind::Postgres;
  const struct {
    EngineKind engine;
    std::string type;
    ValueClass value_class;
    bool binary;
  } cases[] = {
      {my, "VARBINARY", ValueClass::Other, true},
      {my, "geometrycollection", ValueClass::Other, true},
      {my, "varbinary(16)", ValueClass::Other, true},
      {my, "binary(4)", ValueClass::Other, true},
      {my, "bit(8)", ValueClass::Other, true},
      {my, "bit", ValueClass::Bool, false},
      {my, "bit", ValueClass::Other, true},
      {my, "json", ValueClass::Json, false},
      {my, "", ValueClass::Other, false},
      {my, "(16)", ValueClass::Other, false},
      {EngineKind::Sqlite, "BLOB", ValueClass::Other, true},
      {pg, "bytea", ValueClass::Other, true},
      {pg, "bit", ValueClass::Other, false},
      {pg, "point", ValueClass::Other, false},
      {pg, "polygon", ValueClass::Other, false},
      {pg, "blob", ValueClass::Other, false},
  };
  // The MySQL names match in either case and with a length such as (16) ignored. Its bit type
  // depends on the value class: Bool is not binary, Other is. In Postgres only bytea counts here,
  // so point and polygon stay text there.
  for (const auto& c : cases) {
    EXPECT_EQ(is_binary_or_spatial_type(c.engine, col("b", c.type, c.value_class)), c.binary)
        << c.type << " on " << static_cast<int>(c.engine);
  }
}

TEST(CellTexts, TextsThatBeginWithNulTravelMarked) {
  const std::string mark(marked_text_prefix);
  const std::string looks_binary = bin + "41";
  const struct {
    std::string text;
    std::string carried;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a" + bin + "41", "a" + bin + "41"},
      {looks_binary, mark + looks_binary},
      {cut + "3:ab", mark + cut + "3:ab"},
      {mark + "x", mark + mark + "x"},
      {std::string(1, '\0'), mark + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    // Just a leading NUL calls for the mark; a marker further inside the text is left alone. Text
    // that already starts with the mark gets a second one, so removing exactly one restores the
    // original.
    EXPECT_EQ(marked_text(c.text), c.carried) << c.text.substr(1);
    EXPECT_EQ(unmarked_text(c.carried), c.text) << c.text.substr(1);
    if (c.text.starts_with('\0')) {
      EXPECT_FALSE(is_binary_cell_text(c.carried));
      EXPECT_FALSE(parse_cut_marker(c.carried));
    }
  }
}

}  // namespace
}  // namespace vesk::core
