// A resultRows page is written straight from the rows the engine holds; its
// text must read exactly as the page did when it was built as a value from
// copied rows.

#include "server/wire/held_result_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "core/dialect/cell_texts.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/reply_envelope.h"

namespace vesk::server {
namespace {

namespace json = base::json;
using namespace std::string_literals;

// Cells whose text the writer escapes, mends or could take for another kind.
std::vector<core::Row> awkward_rows() {
  const std::string cut = std::string(core::cut_cell_prefix) + "5000:" + std::string(20, 'y');
  return {
      {std::nullopt, "", "null", "0", "-1.5e10", "true"},
      {"\0nul"s, "\x01\x1f\x7f", "tab\tline\nfeed\rcarriage\b\f", "\"quoted\" \\back\\ /slash/", "\xff\xfe",
       "\xe2\x82"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x80\xa8sep\xe2\x80\xa9", "\xed\xa0\x80surrogate",
       "\xc0\xafoverlong", core::encode_binary_cell("\x00\xff\x10"s), cut},
      {},
      {std::string(70000, 'x')},
  };
}

TEST(HeldResultReplies, PageWrittenFromHeldRowsReadsAsTheBuiltValue) {
  const std::vector<core::Row> rows = awkward_rows();
  std::vector<const core::Row*> held;
  for (const core::Row& row : rows) held.push_back(&row);

  ResultRowsResult page;
  page.columns = {{"a", "text"}, {"b", "bytea"}};
  page.rows = held;
  page.row_ids = {4, 0, 1, 2, 3};
  page.keys = {std::nullopt, std::vector<std::string>{"\xff"}, std::nullopt, std::nullopt, std::nullopt};
  page.offset = 10;
  page.total = 15;
  page.held = 15;
  page.full_count = 99;
  page.special = {{2, 4, SpecialCellClass::Binary, "", "3 bytes"}};

  std::string text;
  base::json::Writer writer(text);
  write_reply_record(writer, page);
  const ReplyResult written = ReplyResult::written(text);
  ASSERT_FALSE(written.written_text().empty());
  EXPECT_EQ(written.written_text(), json::to_string(to_reply_value(page)));

  // The rows as the page carried them before: copied rows, built as a value.
  auto parsed = json::parse(written.written_text());
  ASSERT_TRUE(parsed && parsed->is_object());
  const json::Value* written_rows = parsed->as_object().find("rows");
  ASSERT_NE(written_rows, nullptr);
  EXPECT_EQ(json::to_string(*written_rows), json::to_string(to_reply_value(rows)));

  // In the reply frame the written text stands where the value would.
  const ReplyRecord as_value{7, ReplyResult(to_reply_value(page))};
  const ReplyRecord as_written{7, written};
  EXPECT_EQ(write_reply_envelope(as_written), write_reply_envelope(as_value));
  EXPECT_TRUE(write_reply_envelope(as_written).starts_with(R"({"id":7,"ok":true,"result":{"columns":)"));
}

}  // namespace
}  // namespace vesk::server
