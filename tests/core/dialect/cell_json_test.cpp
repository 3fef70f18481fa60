/*
 * Checks how a cell's text becomes something to show: a one-line preview for a value that was cut
 * short, and a JSON value for a cell of a given class. Both look for a marker at the start of the
 * cell text, built here from the two prefixes. The tests lean on each other: previews made by
 * cut_value_text are fed to is_value_preview_text, and a cut cell in JSON wraps the same preview.
 */
#include "core/dialect/cell_json.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/cut_value_text.h"

namespace vesk::core {
namespace {

const std::string bin(binary_cell_prefix);
const std::string cut(cut_cell_prefix);

TEST(CutValueText, SizeWordsAndDescriptions) {
  EXPECT_EQ(size_word(1), "1 bytes");
  EXPECT_EQ(size_word(999), "999 bytes");
  EXPECT_EQ(size_word(1500), "1.5 KB");
  EXPECT_EQ(size_word(2000), "2 KB");
  // The unit is picked before rounding, so 999.999 KB rounds up to 1000 KB instead of moving on to
  // 1 MB.
  EXPECT_EQ(size_word(999999), "1000 KB");
  EXPECT_EQ(size_word(5000000), "5 MB");
  EXPECT_EQ(size_word(1260000000), "1.3 GB");
  // CR and LF each turn into one space, hence the two spaces between ab and cd.
  EXPECT_EQ(cut_value_text(cut + "5000:ab\r\ncd"), "ab  cd\u2026 (truncated, 5 KB)");
  EXPECT_EQ(cut_value_text(cut + "70000:" + bin + "00ff"), "<binary, 70 KB, truncated>");
  EXPECT_EQ(cut_value_text(cut + "300:" + std::string(250, 'x')), std::string(200, 'x') + "\u2026 (truncated, 300 bytes)");
  // The preview counts characters, not bytes.
  std::string accents;
  // These are 201 two-byte characters, 402 bytes in all. The preview keeps 200 characters, so its
  // first 400 bytes must match; a limit of 200 bytes would stop halfway.
  for (int i = 0; i < 201; ++i) accents += "\u00e9";
  EXPECT_EQ(cut_value_text(cut + "402:" + accents)->substr(0, 400), accents.substr(0, 400));
  EXPECT_EQ(cut_value_text("plain"), std::nullopt);
}

TEST(CutValueText, PreviewFormsAreKnown) {
  const struct {
    std::string text;
    bool preview;
  } cases[] = {
      {*cut_value_text(cut + "1200000:abc"), true},
      {*cut_value_text(cut + "70000:" + bin + "00ff"), true},
      {"ab\u2026 (truncated, 300 bytes)", true},
      {"<binary, 200000 bytes>", true},
      {"<binary, 1.5 MB, truncated>", true},
      {"ab\u2026 (truncated, lots)", false},
      {"ab\u2026 (truncated, 1.25 MB)", false},
      {"ab (truncated, 5 KB)", false},
      {"<binary, many bytes>", false},
      {"<binary>", false},
      {"plain", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_value_preview_text(c.text), c.preview) << c.text;
}

TEST(CellToJson, PerValueClass) {
  struct Case {
    ValueClass value_class;
    std::optional<std::string> cell;
    std::string json;
  };
  // Text that does not read as its class falls back to a JSON string, numbers keep their digits as
  // written, and a binary marker counts only with an even number of hex digits.
  const Case cases[] = {
      {ValueClass::Text, std::nullopt, "null"},
      {ValueClass::Integer, " 42 ", "42"},
      {ValueClass::Numeric, "1.50", "1.50"},
      {ValueClass::Numeric, "123456789012345678901234567890", "123456789012345678901234567890"},
      {ValueClass::Integer, "4x", "\"4x\""},
      {ValueClass::Json, "{\"a\": [1, true]}", "{\"a\":[1,true]}"},
      {ValueClass::Json, "{oops", "\"{oops\""},
      {ValueClass::Text, "42", "\"42\""},
      {ValueClass::Bool, " TRUE ", "true"},
      {ValueClass::Bool, "f", "false"},
      {ValueClass::Bool, "yes", "\"yes\""},
      {ValueClass::Other, bin + "00FF", "{\"$binary\":\"00FF\"}"},
      {ValueClass::Other, bin + "0", "\"\\u0000vesk-binary:0\""},
      {ValueClass::Text, cut + "5000:abc", "{\"$truncated\":\"abc\u2026 (truncated, 5 KB)\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::json::to_string(cell_to_json(c.value_class, c.cell)), c.json);
}

}  // namespace
}  // namespace vesk::core
