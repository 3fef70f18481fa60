/*
 * Checks the text that the number formatters, the string escaper, the streaming Writer and the
 * whole-value writers produce. Fast or bulk forms are compared with simpler ones: text_rows with
 * the same cells written one call at a time, and the streaming writer with to_string. Where
 * possible the output is also read back through parse or the readers, so writing and reading are
 * held to the same rules.
 */
#include "base/json/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/json/number_format.h"
#include "base/json/parse.h"
#include "base/json/read.h"

namespace vesk::base::json {
namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(JsonNumberFormat, DoublesTakeTheirShortestTextWithWholeNumbersEndingInPointZero) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation holds from 0.00001 up to 1e15, and the cases outside that switch to an
  // exponent. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already
  // 9007199254740992 before formatting. JSON has no infinity or NaN, hence null.
  const Case cases[] = {
      {14.0, "14.0"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1.234e-7, "1.234e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
      {kInf, "null"},
      {-kInf, "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(JsonNumberFormat, FloatsTakeTheShortestTextOfTheir32BitValue) {
  struct Case {
    float value;
    const char* text;
  };
  // The switch to an exponent comes at other points than for doubles: 1e13f already has one, while
  // 1e-6f is still written plainly.
  const Case cases[] = {
      {0.1f, "0.1"},
      {14.0f, "14.0"},
      {240.0f, "240.0"},
      {-0.0f, "-0.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

TEST(JsonNumberFormat, EveryWrittenFloatReadsBackExactly) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole exponent range, subnormals and both signs
    // included, which evenly drawn values would hardly reach.
    const double d = std::bit_cast<double>(rng());
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    // Infinities and NaNs are written as null, which Value::number does not take as a number, so
    // they are left out before its result is dereferenced.
    if (std::isfinite(d)) {
      auto back = read_f64(*Value::number(format_f64(d)));
      ASSERT_TRUE(back);
      // Comparing bits rather than values also catches a lost sign on zero.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(d)) << format_f64(d);
    }
    if (std::isfinite(f)) {
      auto back = read_f32(*Value::number(format_f32(f)));
      ASSERT_TRUE(back);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(f)) << format_f32(f);
    }
  }
}

TEST(JsonWriter, StringsCarryOnlyTheNeededEscapes) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  std::string out;
  // The literal is split after \x7F because a hex escape takes in all hex digits that follow, and
  // "caf" would be read as part of it.
  write_string(out, all_controls + "\"\\/\x7F" "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\\\"\\\\/\x7F" "caf\xC3\xA9 \xF0\x9F\x98\x80\"");
  // What the writer wrote reads back as the same text.
  auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_string(), all_controls + "\"\\/\x7F" "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(JsonWriter, EscapesAreFoundAtEveryPlaceOfLongAndShortTexts) {
  struct Special {
    std::string in;
    std::string out;
  };
  const Special specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1F", "\\u001f"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", kFffd},
  };
  // Around the widths the text is looked at in, and both sides of them.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const Special& special : specials) {
        // Puts one special at index `at`: for length 5 and at 2 the text is "xx", the special,
        // then "yy". A special of two bytes makes the text one byte longer than length.
        const std::string in = std::string(at, 'x') + special.in + std::string(length - at - 1, 'y');
        std::string out;
        write_string(out, in);
        ASSERT_EQ(out, "\"" + std::string(at, 'x') + special.out + std::string(length - at - 1, 'y') + "\"")
            << "length " << length << ", at " << at;
      }
    }
    std::string out;
    write_string(out, std::string(length, 'z'));
    EXPECT_EQ(out, "\"" + std::string(length, 'z') + "\"");
  }
  std::string out;
  write_string(out, "");
  EXPECT_EQ(out, "\"\"");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // How many replacements appear depends on the bytes: a three-byte sequence cut short after two
  // gives one, while an encoded surrogate (ED A0 80) gives three and the overlong C0 AF two.
  const Case cases[] = {
      {"a\xFF" "b", "\"a" + kFffd + "b\""},
      {"\xC3\xA9\xFF\n\"", "\"\xC3\xA9" + kFffd + "\\n\\\"\""},
      {"x\xE2\x82", "\"x" + kFffd + "\""},
      {"\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\""},
      {"\xC0\xAF\t\xC3\xA9", "\"" + kFffd + kFffd + "\\t\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
  // Keys too, inside whole values.
  EXPECT_EQ(to_string(Value(Object{{"k\xFF", Array{"v\xFE"}}})), "{\"k" + kFffd + "\":[\"v" + kFffd + "\"]}");
}

TEST(JsonWriter, StreamingWriterMatchesTheValueWriter) {
  std::string streamed;
  Writer w(streamed);
  // The calls carry no commas or colons: the Writer places them from the order of calls, so each
  // key must be followed by one value and each begin by its matching end.
  w.begin_object()
      .key("conn").integer(std::uint64_t{18446744073709551615u})
      .key("min").integer(std::numeric_limits<std::int64_t>::min())
      .key("small").integer(std::int8_t{-128})
      .key("rows").begin_array()
          .begin_array().string("a").null().boolean(true).f64(14.0).f32(0.1f).end_array()
          .begin_array().end_array()
          .begin_object().end_object()
      .end_array()
      .key("nan").f64(std::nan(""))
      .key("raw").value(Value(Object{{"x", Array{1, 2}}}))
      .end_object();
  const Value built(Object{
      {"conn", std::uint64_t{18446744073709551615u}},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"small", std::int8_t{-128}},
      {"rows", Array{Array{"a", nullptr, true, 14.0, 0.1f}, Array{}, Object{}}},
      {"nan", std::nan("")},
      {"raw", Object{{"x", Array{1, 2}}}},
  });
  EXPECT_EQ(streamed, to_string(built));
  // Also compared with a literal, since a mistake common to both writers would pass the check
  // above.
  EXPECT_EQ(streamed,
            R"({"conn":18446744073709551615,"min":-9223372036854775808,"small":-128,)"
            R"("rows":[["a",null,true,14.0,0.1],[],{}],"nan":null,"raw":{"x":[1,2]}})");
}

// The rows of a page as the token writer gives them, a call a cell.
std::string rows_by_tokens(const std::vector<TextRow>& rows) {
  std::string out;
  Writer w(out);
  w.begin_array();
  for (const TextRow& row : rows) {
    w.begin_array();
    // A cell without a value becomes null, which stays distinct from an empty text, written as "".
    for (const auto& cell : row) {
      if (cell) {
        w.string(*cell);
      } else {
        w.null();
      }
    }
    w.end_array();
  }
  w.end_array();
  return out;
}

TEST(JsonWriter, RowsWrittenWholeReadAsTheirCellsOneByOne) {
  // The zero byte is built by count because a "\0" literal would convert to an empty string.
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x7F", "\xC3\xA9", "\xFF", std::string(1, '\0')};
  // These three edge rows (no cells, a lone NULL, empty texts around a NULL) must stay in front:
  // the document check at the end takes the first three rows.
  std::vector<TextRow> rows = {{}, {std::nullopt}, {"", std::nullopt, ""}};
  // Each special at every place of texts around the widths the writer looks
  // at, beside plain cells and NULLs, so that one cell that needs an escape
  // leaves the rest of its row as it is.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string& special : specials) {
        // The cells on either side of the special one are plain, so an escape that spills over its
        // own cell shows up in them.
        rows.push_back({std::string(length, 'p'), std::string(at, 'x') + special + std::string(length - at - 1, 'y'),
                        std::nullopt, std::string(length, 'q')});
      }
    }
    rows.push_back({std::string(length, 'z'), std::nullopt});
  }
  // Short texts held outside the string object: a text cut down after it
  // was long, and one with room reserved.
  std::string shrunk(100, 's');
  shrunk.resize(3);
  std::string reserved = "r\"";
  reserved.reserve(64);
  // In libstdc++ 15 characters is the longest text kept inside the string object, so the last two
  // cells fall on either side of that.
  rows.push_back({shrunk, reserved, std::string(15, 'f'), std::string(16, 'g')});

  std::string whole;
  Writer(whole).text_rows(rows);
  EXPECT_EQ(whole, rows_by_tokens(rows));

  std::vector<const TextRow*> held;
  // Keeps pointers into rows, so rows must not grow after this point.
  for (const TextRow& row : rows) held.push_back(&row);
  std::string from_held;
  Writer(from_held).text_rows(held);
  EXPECT_EQ(from_held, whole);

  // Inside a document, between the members around it.
  std::string document;
  // text_rows counts as the single value of "rows", and the comma before "b" must still come out
  // right after it.
  Writer(document).begin_object().key("a").integer(1).key("rows").text_rows(std::span(rows).first(3)).key("b").null()
      .end_object();
  EXPECT_EQ(document, R"({"a":1,"rows":[[],[null],["",null,""]],"b":null})");
}

TEST(JsonWriter, ListsOfTextsWrittenWhole) {
  using Texts = std::vector<std::string>;
  // A missing list is written as null and an empty one as [].
  const std::vector<std::optional<Texts>> lists = {Texts{"1"}, std::nullopt, Texts{}, Texts{"a\"b", "\xFF"}};
  std::string out;
  Writer(out).text_lists(lists);
  EXPECT_EQ(out, "[[\"1\"],null,[],[\"a\\\"b\",\"" + kFffd + "\"]]");
}

TEST(JsonWriter, PrettyFormIndentsEachLevel) {
  const auto value = parse(R"({"a": [1, {"b": null, "c": "x\ny"}], "e": [], "f": {}, "n": 1.50})");
  ASSERT_TRUE(value);
  // Each level adds two spaces, empty containers stay on one line, and 1.50 keeps its written
  // text.
  EXPECT_EQ(to_pretty_string(*value),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null,\n      \"c\": \"x\\ny\"\n    }\n  ],\n"
            "  \"e\": [],\n  \"f\": {},\n  \"n\": 1.50\n}");
  EXPECT_EQ(to_pretty_string(Value(Array{})), "[]");
  EXPECT_EQ(to_pretty_string(Value("s")), "\"s\"");
  // The compact form is unchanged by the pretty one's existence.
  EXPECT_EQ(to_string(*value), R"({"a":[1,{"b":null,"c":"x\ny"}],"e":[],"f":{},"n":1.50})");
}

}  // namespace
}  // namespace vesk::base::json
