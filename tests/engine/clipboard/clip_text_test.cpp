#include "engine/clipboard/clip_text.h"

#include <gtest/gtest.h>

#include <variant>

#include "engine/tables/table_fixture.h"

namespace vesk::engine {
namespace {

using test::column;

constexpr std::nullopt_t NUL = std::nullopt;

ClipFormat comma() { return {',', ""}; }
ClipFormat tab_null_word() { return {'\t', "NULL"}; }

ClipRows read(std::string_view text, const ClipFormat& format) {
  auto parsed = parse_clipboard_text(text, format);
  EXPECT_TRUE(std::holds_alternative<ClipRows>(parsed)) << text << ": " << std::get<std::string>(parsed);
  return std::holds_alternative<ClipRows>(parsed) ? std::get<ClipRows>(parsed) : ClipRows{};
}

TEST(ClipboardReader, SeparatorsQuotesLineEndsAndNulls) {
  struct Case {
    std::string_view text;
    ClipFormat format;
    ClipRows rows;
  };
  const Case cases[] = {
      // A tab outside quotes on the first line wins over the setting.
      {"a\tb\nc\td", comma(), {{"a", "b"}, {"c", "d"}}},
      {"a,b", {'\t', ""}, {{"a,b"}}},
      {"a;b", {';', ""}, {{"a", "b"}}},
      // A tab inside quotes on the first line does not.
      {"\"x\ty\",z", comma(), {{"x\ty", "z"}}},
      {"\"a,b\",\"say \"\"hi\"\"\"", comma(), {{"a,b", "say \"hi\""}}},
      {"\"ab\"cd,e\"f", comma(), {{"abcd", "e\"f"}}},
      {"\"two\nlines\",x", comma(), {{"two\nlines", "x"}}},
      {"a\r\nb\r\r\n", comma(), {{"a"}, {"b"}}},
      {"a\rb,c", comma(), {{"a\rb", "c"}}},
      {"a\n\nb", comma(), {{"a"}, {NUL}, {"b"}}},
      {"a\n", comma(), {{"a"}}},
      {"", comma(), {}},
      {"\"\"", comma(), {{""}}},
      // NULL cells: the setting's text unquoted, \N always, never quoted.
      {"a,,\\N,\"\",\"\\N\"", comma(), {{"a", NUL, NUL, "", "\\N"}}},
      {"x\t\tNULL\t\"NULL\"\t\\N", tab_null_word(), {{"x", "", NUL, "NULL", NUL}}},
      {"a,\\N,NULL", {',', "\\N"}, {{"a", NUL, "NULL"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text, c.format), c.rows) << c.text;
}

TEST(ClipboardReader, AnOpenQuoteAtTheEndIsRefused) {
  for (std::string_view text : {"\"abc", "a,\"b\nc", "\"a\"\"", "x\n\""}) {
    EXPECT_EQ(std::get<std::string>(parse_clipboard_text(text, comma())), "A quoted clipboard value was not closed")
        << text;
  }
}

TEST(PasteColumnMapping, HeadersPositionsAndTheirMessages) {
  const std::vector<TableColumn> columns = {column("id", core::ValueClass::Integer, 1), column("name"),
                                            column("Qty")};
  struct Case {
    std::vector<std::string> first;
    std::size_t start;
    std::variant<PasteColumns, std::string> expected;
  };
  const Case cases[] = {
      {{"name", "id"}, 0, PasteColumns{{1, 0}, true}},
      {{"name", "id"}, 2, PasteColumns{{1, 0}, true}},
      {{"name", "qty"}, 0, PasteColumns{{0, 1}, false}},  // names match exactly, case included
      {{"nam", "id"}, 0, PasteColumns{{0, 1}, false}},
      // In reading order: a repeat before an unknown name is a duplicate,
      // an unknown name before a repeat makes plain values.
      {{"name", "name", "nope"}, 0, std::string("Duplicate column: name")},
      {{"name", "nope", "name"}, 0, PasteColumns{{0, 1, 2}, false}},
      {{"a", "b"}, 2, std::string("The rows have 2 values, but only 1 columns follow Qty")},
      {{"a"}, 3, std::string("The rows have 1 values, but only 0 columns follow the first column")},
      {{"a", "b", "c", "d"}, 0, std::string("The rows have 4 values, but only 3 columns follow id")},
      {{}, 3, PasteColumns{{}, false}},
      {{}, 4, std::string("The rows have 0 values, but only 0 columns follow the first column")},
  };
  for (const Case& c : cases) {
    auto mapped = map_paste_columns(columns, c.first, c.start);
    ASSERT_EQ(mapped.index(), c.expected.index()) << c.first.size() << " from " << c.start;
    if (auto* message = std::get_if<std::string>(&mapped)) {
      EXPECT_EQ(*message, std::get<std::string>(c.expected));
    } else {
      EXPECT_EQ(std::get<PasteColumns>(mapped).columns, std::get<PasteColumns>(c.expected).columns);
      EXPECT_EQ(std::get<PasteColumns>(mapped).header, std::get<PasteColumns>(c.expected).header);
    }
  }
}

}  // namespace
}  // namespace vesk::engine
