#include "core/engines/postgres/pg_row_reader.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

using Elements = std::vector<std::optional<std::string>>;

TEST(PgTextArray, DecodesTheServersTextForm) {
  struct Case {
    std::string text;
    std::optional<Elements> elements;
  };
  const Case cases[] = {
      {"{}", Elements{}},
      {"{a}", Elements{"a"}},
      {"{a,b,c}", Elements{"a", "b", "c"}},
      {R"({"a b","x,y","say \"hi\"","back\\slash"})", Elements{"a b", "x,y", "say \"hi\"", "back\\slash"}},
      {R"({NULL,"NULL",""})", Elements{std::nullopt, "NULL", ""}},
      {"{ü,名前}", Elements{"ü", "名前"}},
      {"", std::nullopt},
      {"a,b", std::nullopt},
      {"{a,b", std::nullopt},
      {R"({"open})", std::nullopt},
      {"{{a},{b}}", std::nullopt},
      {"{a,,b}", Elements{"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pg_text_array(c.text), c.elements) << c.text;
}

TEST(PgRowReader, ReadsByNameAndRefusesWhatDoesNotFit) {
  const std::vector<std::string> columns{"t", "b", "n", "big", "arr", "nul"};
  const std::vector<PgCell> row{"x", "t", "12", "4294967296", "{a,NULL}", std::nullopt};
  const PgRowReader reader(columns, row);
  EXPECT_EQ(reader.text("t"), "x");
  EXPECT_EQ(reader.boolean("b"), true);
  EXPECT_EQ(reader.optional_int32("n").value(), std::optional<std::int32_t>(12));
  EXPECT_EQ(reader.int64("big"), 4294967296);
  EXPECT_EQ(reader.optional_int32("nul").value(), std::optional<std::int32_t>());
  EXPECT_EQ(reader.optional_text("nul").value(), std::optional<std::string>());
  for (const auto& failed : {reader.text("nul").error(), reader.text("missing").error(), reader.boolean("t").error(),
                             reader.optional_int32("big").error(), reader.text_array("arr").error()}) {
    EXPECT_EQ(failed.error_class, DbErrorClass::Decode) << failed.display;
  }
}

}  // namespace
}  // namespace vesk::core
