// The table-data replies: key order and null-versus-left-out of each record,
// the value view's text cut and tree budget at and past their limits, and a
// filter written here read back by the params reader.

#include <gtest/gtest.h>

#include "server/wire/reply_text.h"

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "server/params/read_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/table_data_replies.h"
#include "server/wire/value_view_result.h"

namespace vesk::server {
namespace {

namespace json = base::json;

using test::reply_text;

// Each expectation compares the whole reply text, so a member that moves, changes its name, or
// turns from null into left out (or back) fails here. The records leave some optional members
// unset on purpose to pin which of the two forms each one takes.
TEST(TableDataReplies, GoldenTexts) {
  EditColumnDto id;
  id.name = "id";
  id.kind = core::ValueClass::Integer;
  id.type_name = "int8";
  id.pk_ordinal = 1;
  // Only this column sets a fill. The second one leaves it unset, and the member then disappears
  // from its object, whereas its unset pk_ordinal is still written as null.
  id.fill = insert_fill::Auto{};
  EditColumnDto note;
  note.name = "note";
  note.type_name = "text";
  note.nullable = true;
  EXPECT_EQ(reply_text(OpenTableResult{{id, note}, std::nullopt}),
            R"({"columns":[{"name":"id","kind":"int","typeName":"int8","pkOrdinal":1,"nullable":false,)"
            R"("generated":false,"rowid":false,"fill":{"kind":"auto"}},{"name":"note","kind":"text","typeName":"text",)"
            R"("pkOrdinal":null,"nullable":true,"generated":false,"rowid":false}],"total":null})");

  PageResult page;
  page.offset = 40;
  // The lone byte 0xFF is not valid UTF-8. The reply must still be valid JSON text, so it comes
  // out as the replacement character, the three bytes EF BF BD, while the unset cell comes out as
  // null.
  page.rows = {{"1", std::nullopt}, {"2", "\xff"}};
  // One entry for each row: the second row has no key and gets null in its place, which keeps the
  // keys lined up with the rows.
  page.keys = {std::vector<std::string>{"1"}, std::nullopt};
  // The largest unsigned 64-bit number. It must be written digit for digit; a detour through a
  // signed integer or a double would change it.
  page.total = 18446744073709551615ull;
  page.generation = 3;
  // The entries are listed with row 1 before row 0 and must stay so, as the writer does not sort
  // them. Head and tail are left out when unset and written when set.
  page.special = {{1, 1, SpecialCellClass::Binary, std::nullopt, std::nullopt},
                  {0, 1, SpecialCellClass::Cut, "abc", "xyz"}};
  EXPECT_EQ(reply_text(page), "{\"offset\":40,\"rows\":[[\"1\",null],[\"2\",\"\xEF\xBF\xBD\"]],"
                           R"("special":[{"row":1,"col":1,"class":"binary"},)"
                           R"({"row":0,"col":1,"class":"cut","head":"abc","tail":"xyz"}],)"
                           R"("keys":[["1"],null],"total":18446744073709551615,"filteredTotal":null,"generation":3})");
  // The page goes out written straight as text, which reads as its value does.
  std::string written;
  // The writer appends to the string it was given. This second path must agree with the first one
  // byte for byte, including the replaced byte, the null cell and the 64-bit total above.
  json::Writer writer(written);
  write_reply_record(writer, page);
  EXPECT_EQ(written, reply_text(page));

  // The two links are opposites: this one has a target and no reason, the next a reason and no
  // target. Whichever is unset is left out of the object, not written as null.
  TableLinkDto outgoing{LinkDirection::Outgoing, "orders_customer_fk", {"customer_id"}, {"public", "customers"}, {"id"},
                        "customers",             LinkTargetDto{"public", "customers", {{"id", core::FilterOp::Is, "7"}}},
                        std::nullopt};
  TableLinkDto incoming{LinkDirection::Incoming, "items_order_fk", {"id"}, {"sales", "items"}, {"order_id"},
                        "items", std::nullopt, "The row has no key value"};
  EXPECT_EQ(reply_text(TableReferencesResult{{outgoing, incoming}, true}),
            R"({"links":[{"direction":"outgoing","name":"orders_customer_fk","columns":["customer_id"],)"
            R"("otherTable":{"schema":"public","name":"customers"},"otherColumns":["id"],"otherLabel":"customers",)"
            R"("target":{"schema":"public","name":"customers","filters":[{"column":"id","op":"Is","value":"7"}]}},)"
            R"({"direction":"incoming","name":"items_order_fk","columns":["id"],)"
            R"("otherTable":{"schema":"sales","name":"items"},"otherColumns":["order_id"],"otherLabel":"items",)"
            R"("reason":"The row has no key value"}],"truncated":true})");

  EXPECT_EQ(reply_text(ValueImageResult{}), R"({"image":null})");
  // The size is written as it was set, not counted from the base64 text: twelve characters with
  // one pad hold 8 bytes, yet the reply says 68.
  EXPECT_EQ(reply_text(ValueImageResult{ValueImageDto{"png", "image/png", 68, "iVBORw0KGgo="}}),
            R"({"image":{"format":"png","mime":"image/png","size":68,"base64":"iVBORw0KGgo="}})");

  // Members not set below show their defaults in the reply: the image format, the image mime and
  // the JSON error are null, treeMore is 0 and the null flag is false.
  ValueViewResult view;
  view.body = ValueBody::Json;
  view.text = R"({"a":1})";
  view.size = 7;
  view.size_word = "7 bytes";
  view.cut = CutDto{cell_display::Cut{9000, "9 KB"}};
  view.hex_lines = {"00000000  7b"};
  view.hex_more = 2;
  // The root row has no key and writes null for it; its child writes "a". The key is never left
  // out, so both rows carry the same members.
  view.tree_rows = {{0, "$", std::nullopt, "{", TreeToken::Punct, true, true},
                    {1, "$.a", "a", "1", TreeToken::Number, false, false}};
  EXPECT_EQ(reply_text(view),
            R"({"body":"json","null":false,"text":"{\"a\":1}","truncated":false,"size":7,"sizeWord":"7 bytes",)"
            R"("cut":{"kind":"cut","total":9000,"label":"9 KB"},"imageFormat":null,"imageMime":null,)"
            R"("hexLines":["00000000  7b"],"hexMore":2,"treeRows":[)"
            R"({"depth":0,"path":"$","key":null,"text":"{","tok":"punct","container":true,"open":true},)"
            R"({"depth":1,"path":"$.a","key":"a","text":"1","tok":"number","container":false,"open":false}],)"
            R"("treeMore":0,"jsonError":null})");
  // The kind word decides which members follow it: plain has none, binary has size and label, and
  // the cut in the view above has total and label.
  EXPECT_EQ(reply_text(CutDto{cell_display::Plain{}}), R"({"kind":"plain"})");
  EXPECT_EQ(reply_text(CutDto{cell_display::Binary{16, "<binary, 16 bytes>"}}),
            R"({"kind":"binary","size":16,"label":"<binary, 16 bytes>"})");
}

TEST(ValueViewLimits, TextCutOnCharacterBoundary) {
  struct Row {
    std::string text;
    // Counted in bytes, not characters, as is the limit itself.
    std::size_t kept;
    bool truncated;
  };
  const std::size_t limit = kValueViewTextLimit;
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // With n for the limit, n-1 letters and a euro sign make n+2 bytes. Cutting at n would leave one
  // stray byte of the sign, so the cut steps back to n-1. With n-2 letters two stray bytes would
  // remain, and it steps back to n-2.
  const Row rows[] = {
      {std::string(limit, 'a'), limit, false},
      {std::string(limit + 1, 'a'), limit, true},
      // The limit falls after the euro sign's first byte: all of it goes.
      {std::string(limit - 1, 'a') + euro, limit - 1, true},
      // ... after its second byte.
      {std::string(limit - 2, 'a') + euro, limit - 2, true},
      // It ends exactly at the limit: kept whole.
      {std::string(limit - 3, 'a') + euro + "b", limit, true},
  };
  for (const Row& row : rows) {
    ValueViewResult view;
    view.text = row.text;
    // Starts as the opposite of what is expected, so the call has to write the flag in both
    // directions; a limit that only ever set it to true would fail the first row.
    view.truncated = !row.truncated;
    limit_value_view(view);
    EXPECT_EQ(view.text.size(), row.kept);
    EXPECT_EQ(view.truncated, row.truncated);
    // What is kept must be an untouched prefix, with nothing such as an ellipsis added at the cut.
    EXPECT_EQ(view.text, row.text.substr(0, row.kept));
  }
}

TEST(ValueViewLimits, TreeBudget) {
  // Each row costs its path, key and text plus 32.
  const auto row_of = [](std::size_t cost, bool with_key) {
    TreeRowDto row;
    row.path = "$";
    if (with_key) row.key = "k";
    // The text takes what remains of the cost after the overhead, one byte for the path "$" and
    // one for the key if there is one. A cost of 40 gives 7 letters without a key and 6 with it. A
    // cost smaller than those parts would wrap around, as the subtraction is unsigned.
    row.text.assign(cost - kTreeRowOverhead - 1 - (with_key ? 1 : 0), 'x');
    return row;
  };
  struct Case {
    std::vector<std::size_t> costs;
    // The count of rows already missing before the limit is applied; dropped rows are added to it,
    // so it must not be overwritten.
    std::uint64_t own_more;
    std::size_t kept;
    std::uint64_t tree_more;
  };
  const std::size_t budget = kValueViewTreeBudget;
  // In the second case the last row costs just 40 and would fit in the half still free, but it
  // goes too: the tree is cut at the first row that does not fit, not thinned out. Two rows
  // dropped on top of 5 give 7.
  const Case cases[] = {
      {{budget / 2, budget / 2}, 0, 2, 0},             // exactly the budget
      {{budget / 2, budget / 2 + 1, 40}, 5, 1, 7},     // one byte past: that row and the rest go
      {{budget + 1, 40, 40}, 0, 0, 3},                  // spent before the first row
      {{40, 40}, 9, 2, 9},
  };
  for (const Case& c : cases) {
    ValueViewResult view;
    bool key = false;
    // The assignment flips the flag before each row is built, so the first row has a key, the
    // second has none, and so on. Both ways of counting a row's cost are exercised this way.
    for (std::size_t cost : c.costs) view.tree_rows.push_back(row_of(cost, key = !key));
    view.tree_more = c.own_more;
    limit_value_view(view);
    EXPECT_EQ(view.tree_rows.size(), c.kept);
    EXPECT_EQ(view.tree_more, c.tree_more);
  }
}

TEST(FilterDtoWriter, ReadsBackThroughTheParamsReader) {
  // The index serves both as the operator's value and as its place in the word table, so the table
  // has to list its words in the order of the enumerators.
  for (std::size_t op = 0; op < params::kFilterOpWords.size(); ++op) {
    // The quote in the column name must be escaped in the text and come back unescaped; the
    // two-byte character in the value passes through as it is.
    const FilterDto written{"na\"me", static_cast<core::FilterOp>(op), "caf\xC3\xA9"};
    const std::string text = reply_text(written);
    // The filter's own writer and this shared helper must give the same text for the same three
    // parts.
    EXPECT_EQ(text, json::to_string(write_column_value_field("na\"me", written.op, "caf\xC3\xA9")));
    EXPECT_EQ(text, std::string(R"({"column":"na\"me","op":")") + std::string(params::kFilterOpWords[op]) +
                        "\",\"value\":\"caf\xC3\xA9\"}");
    auto parsed = json::parse(text);
    // Ends the test here on a failed parse, as the next line dereferences the result and moves the
    // value out of it.
    ASSERT_TRUE(parsed);
    const auto read = params::read_nested<FilterDto>(std::move(*parsed));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, written);
  }
  // The marker for any column takes the place of a column name, and the value is empty. Both must
  // survive the round trip, so the reader may not refuse an empty value or treat it as absent.
  const FilterDto any{params::Text(core::any_column_marker), core::FilterOp::Contains, ""};
  auto parsed = json::parse(reply_text(any));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(params::read_nested<FilterDto>(std::move(*parsed)).value(), any);
}

}  // namespace
}  // namespace vesk::server
