/*
 * Checks how a raw cell text becomes what a value viewer shows: hex lines for binary cells, a row
 * tree and indented text for JSON, and the plain text otherwise. The tests build a cell, pass it
 * to describe_cell_value with a value class and a set of collapsed tree paths, and compare the
 * returned view. Binary cells are a prefix followed by hex digits, which the local helper makes
 * from raw bytes. The image functions take the same cell form and are tested both directly and
 * through the view.
 */
#include "engine/runs/value_view.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"

namespace vesk::engine {
namespace {

std::string binary(std::string_view bytes) {
  std::string text(core::binary_cell_prefix);
  static constexpr std::string_view digits = "0123456789abcdef";
  for (char c : bytes) {
    // The cast comes before the shift because char may be signed: byte 0xFF would be -1, stay -1
    // when shifted, and index outside the digits.
    text += digits[static_cast<unsigned char>(c) >> 4];
    text += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

const std::set<std::string, std::less<>> none;

TEST(ValueViewTest, HexLinesStopAt256AndCountTheRest) {
  const ValueView big = describe_cell_value(core::ValueClass::Other, binary(std::string(5000, 'A')), none);
  EXPECT_EQ(big.body, ValueBody::Binary);
  EXPECT_EQ(big.hex_lines.size(), 256u);
  // Counts bytes, not lines: 256 lines of 16 bytes show 4096, and 5000 - 4096 leaves 904.
  EXPECT_EQ(big.hex_more, 904u);
  EXPECT_EQ(big.size, 5000u);
  EXPECT_EQ(big.size_word, "5 KB");
  // The last line kept starts at byte 255 * 16 = 4080, which is ff0 in hex.
  EXPECT_EQ(big.hex_lines.back().substr(0, 10), "00000ff0  ");

  const ValueView small = describe_cell_value(core::ValueClass::Other, binary("0123456789abcdef\x01xyz"), none);
  ASSERT_EQ(small.hex_lines.size(), 2u);
  EXPECT_EQ(small.hex_lines[0],
            "00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef");
  // Sixteen hex pairs with their spaces take 47 characters and four take 11, so the padding keeps
  // the text column aligned with full lines.
  EXPECT_EQ(small.hex_lines[1], "00000010  01 78 79 7a" + std::string(47 - 11, ' ') + "  .xyz");
  EXPECT_EQ(small.hex_more, 0u);
  EXPECT_FALSE(small.image_mime);
}

TEST(ValueViewTest, ImagesAreKnownByTheirMagicNumbersWithinTheSizeLimit) {
  struct Case {
    std::string bytes;
    std::optional<ImageKind> kind;
  };
  // The RIFF samples pass an explicit length because their zero bytes would otherwise end the
  // string early.
  const std::vector<Case> cases{
      {"GIF89a....", ImageKind::Gif},
      {"\x89PNG\r\n\x1a\n", ImageKind::Png},
      {"\xFF\xD8\xFF", ImageKind::Jpeg},
      {"\xFF\xD8", std::nullopt},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageKind::Webp},
      {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {"plain", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = image_kind(binary(c.bytes));
    EXPECT_EQ(found ? std::optional(found->first) : std::nullopt, c.kind) << c.bytes;
  }
  std::string large = "\x89PNG";
  // The limit is inclusive: 524288 bytes are still an image, one more byte is not.
  large.resize(524288, 'x');
  EXPECT_TRUE(image_kind(binary(large)));
  large.push_back('x');
  EXPECT_FALSE(image_kind(binary(large)));
  EXPECT_FALSE(image_kind(std::string(core::binary_cell_prefix) + "abc"));

  const auto image = encode_value_image(binary("\xFF\xD8\xFF"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mime, "image/jpeg");
  EXPECT_EQ(image->base64, "/9j/");
  EXPECT_EQ(image->size, 3u);
  EXPECT_FALSE(encode_value_image(std::nullopt));
  EXPECT_EQ(describe_cell_value(core::ValueClass::Other, binary("GIF8"), none).image_mime, "image/gif");
}

TEST(ValueViewTest, JsonTreesStopAt2000RowsAndSkipCollapsedMembers) {
  std::string array = "[";
  for (int i = 0; i < 3000; ++i) array += (i ? ",": "") + std::to_string(i);
  array += "]";
  const ValueView long_list = describe_cell_value(core::ValueClass::Json, array, none);
  EXPECT_EQ(long_list.body, ValueBody::Json);
  EXPECT_EQ(long_list.tree_rows.size(), 2000u);
  // The root has a row of its own, so 3001 rows less the 2000 kept leave 1001.
  EXPECT_EQ(long_list.tree_more, 1001u);
  EXPECT_EQ(long_list.tree_rows[0].text, "[3000]");
  EXPECT_EQ(long_list.tree_rows[1], (TreeRow{1, "/0", "0", "0", false, false}));

  const std::string doc = R"({"a":{"b":[true,null]},"s":"x","a/b":1})";
  const ValueView open = describe_cell_value(core::ValueClass::Json, doc, none);
  ASSERT_EQ(open.tree_rows.size(), 7u);
  EXPECT_EQ(open.tree_rows[0], (TreeRow{0, "", std::nullopt, "{3}", true, true}));
  EXPECT_EQ(open.tree_rows[2], (TreeRow{2, "/a/b", "b", "[2]", true, true}));
  EXPECT_EQ(open.tree_rows[3], (TreeRow{3, "/a/b/0", "0", "true", false, false}));
  EXPECT_EQ(open.text, "{\n  \"a\": {\n    \"b\": [\n      true,\n      null\n    ]\n  },\n  \"s\": \"x\",\n  \"a/b\": 1\n}");

  const std::set<std::string, std::less<>> folded{"/a"};
  const ValueView closed = describe_cell_value(core::ValueClass::Json, doc, folded);
  // Folding /a keeps its own row but drops /a/b and its two elements, so seven rows become four.
  ASSERT_EQ(closed.tree_rows.size(), 4u);
  EXPECT_FALSE(closed.tree_rows[1].open);
  EXPECT_EQ(closed.tree_rows[2].path, "/s");

  const std::string long_key(250, 'k');
  const ValueView keyed = describe_cell_value(core::ValueClass::Json, "{\"" + long_key + "\":1}", none);
  ASSERT_EQ(keyed.tree_rows.size(), 2u);
  // An overlong key is cut for display and replaced in the path by its position.
  EXPECT_EQ(keyed.tree_rows[1].path, "/#0");
  EXPECT_EQ(keyed.tree_rows[1].key, std::string(200, 'k') + "\u2026");
}

TEST(ValueViewTest, InvalidJsonKeepsItsTextAndSaysWhere) {
  const ValueView bad = describe_cell_value(core::ValueClass::Json, "{\"a\":\n  nope}", none);
  EXPECT_EQ(bad.text, "{\"a\":\n  nope}");
  ASSERT_TRUE(bad.json_error);
  EXPECT_TRUE(bad.json_error->starts_with("Not valid JSON: ")) << *bad.json_error;
  EXPECT_NE(bad.json_error->find(" at line 2 column "), std::string::npos) << *bad.json_error;
  EXPECT_TRUE(bad.tree_rows.empty());
  EXPECT_EQ(pretty_json("[1,2]"), "[\n  1,\n  2\n]");
  EXPECT_FALSE(pretty_json("[1,"));
}

TEST(ValueViewTest, NullCutAndPlainTexts) {
  const ValueView null = describe_cell_value(core::ValueClass::Json, std::nullopt, none);
  EXPECT_TRUE(null.null);
  EXPECT_EQ(null.body, ValueBody::Json);
  EXPECT_EQ(null.size_word, "0 bytes");

  // A cut JSON text can't be parsed as a whole, so it gets neither a tree nor an error, and its
  // size is the one recorded in the cut marker, not the length of what is left.
  const ValueView cut = describe_cell_value(core::ValueClass::Json, core::cut_cell_text(5000000, "{\"a\":"), none);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.body, ValueBody::Json);
  EXPECT_EQ(cut.text, "{\"a\":");
  EXPECT_TRUE(cut.tree_rows.empty());
  EXPECT_FALSE(cut.json_error);
  EXPECT_EQ(cut.size, 5000000u);
  EXPECT_EQ(cut.size_word, "5 MB");
  ASSERT_TRUE(cut.cut);
  EXPECT_EQ(cut.cut->kind, CellSummary::Kind::Cut);

  // Three hex digits are not whole bytes, so the cell falls back to text and its size counts the
  // prefix too.
  const ValueView odd = describe_cell_value(core::ValueClass::Text, std::string(core::binary_cell_prefix) + "abc", none);
  EXPECT_EQ(odd.body, ValueBody::Text);
  EXPECT_EQ(odd.size, 16u);
}

}  // namespace
}  // namespace vesk::engine
