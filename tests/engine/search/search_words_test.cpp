/*
 * Checks the short texts a search shows: previews of matching cells, data sizes and the closing
 * summary sentence. The functions under test take plain values and return text, so the tests are
 * tables of inputs and expected words.
 */
#include "engine/search/search_words.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dialect/cell_texts.h"

namespace vesk::engine {
namespace {

// Takes hex digits as they are, so a case can pass an odd number of them.
std::string binary(std::string_view hex) { return std::string(core::binary_cell_prefix) + std::string(hex); }

TEST(SearchWords, Previews) {
  const std::string long_text(170, 'x');
  // 161 characters in 163 bytes: the cut must keep the first accented letter whole and drop the
  // second.
  const std::string long_accented = std::string(159, 'a') + "\u00e9\u00e9";
  struct Case {
    std::string value;
    std::string preview;
  };
  // An odd number of hex digits gives no byte count. For a cut cell the size comes from the
  // marker, so two bytes of hex cut from 5000 read as 5000. A carriage return and a line feed
  // become one space apiece.
  const Case cases[] = {
      {"plain", "plain"},
      {std::string(160, 'x'), std::string(160, 'x')},
      {long_text, std::string(160, 'x') + "\u2026"},
      // Characters, not bytes, are counted.
      {long_accented, std::string(159, 'a') + "\u00e9\u2026"},
      {binary("00ff10ab"), "<binary, 4 bytes>"},
      {binary("00ff10a"), "<binary>"},
      {binary(""), "<binary, 0 bytes>"},
      {core::cut_cell_text(2'500'000, "line one\r\nline two"), "line one  line two\u2026 (truncated, 2.5 MB)"},
      {core::cut_cell_text(1000, "ab"), "ab\u2026 (truncated, 1 KB)"},
      {core::cut_cell_text(5000, binary("00ff")), "<binary, 5000 bytes>"},
      {core::cut_cell_text(999, std::string(200, 'y')), std::string(160, 'y') + "\u2026 (truncated, 999 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(preview_search_value(c.value), c.preview) << c.preview;
}

TEST(SearchWords, Sizes) {
  // Units step by 1000 and the unit is chosen before rounding, so 999,999 bytes are 999.999 KB and
  // read as 1000 KB, not 1 MB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},        {999, "999 bytes"},      {1000, "1 KB"},           {1500, "1.5 KB"},
      {999'999, "1000 KB"},  {1'234'567, "1.23 MB"},  {2'500'000'000, "2.5 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(preview_size_text(bytes), text) << bytes;
}

TEST(SearchWords, Summaries) {
  struct Case {
    SearchSummaryCounts counts;
    const char* words;
  };
  // The number of tables searched is given only when the search ran to its end.
  const Case cases[] = {
      {{12, 0, false, false}, "No matches for \u201czaza\u201d, 12 tables searched."},
      {{1, 1, false, false}, "Found in 1 table, 1 table searched."},
      {{30, 3, false, false}, "Found in 3 tables, 30 tables searched."},
      {{40, 20, false, true}, "Found in 20 tables. Stopped at 20 tables with matches; narrow the search to see the rest."},
      {{4, 2, true, false}, "Found in 2 tables. Stopped."},
      {{4, 0, true, false}, "No matches for \u201czaza\u201d. Stopped."},
  };
  for (const Case& c : cases) EXPECT_EQ(search_summary_words("zaza", c.counts), c.words);
}

}  // namespace
}  // namespace vesk::engine
