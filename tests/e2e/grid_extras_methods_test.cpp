// The grid's clipboard, value, summary and reference methods over "/ws" on
// a SQLite file under the server's home: literal values and values read by
// key, copies of rows that are not loaded and of whole cells, pastes and
// fills with their refusals, and a foreign key whose target is written in
// another letter case than the table.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "e2e/shop_file_fixture.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;

// Turns raw text into a quoted, escaped JSON string, so that text with line feeds or quotes can be
// spliced into a request as one value.
std::string json_text(std::string_view text) { return vesk::base::json::to_string(vesk::base::json::Value(text)); }

// Fixture for these tests: the base opens the shop file, and SetUp leaves the table items open
// with its first page loaded. Tests then tell loaded rows from unloaded ones by id, so ids 1 to 20
// count as loaded and ids such as 200 or 240 do not. Changing the page size or the row count
// shifts that border and the meaning of several expectations.
class GridExtrasOverSocket : public vesk::test::ShopFileOverSocket {
 protected:
  void SetUp() override {
    // Row 1 carries the special values: a NULL name, a JSON doc and a seven-byte blob. Row 2 has a
    // name of 5000 characters for the whole-cell copy. The child table spells its target PARENT
    // once and Parent once, while the table is created as Parent; SQLite matches table names
    // without regard to case, so both resolve.
    open_shop(
        "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER NOT NULL DEFAULT 0, doc JSON, "
        "data BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
        "INSERT INTO items(id, name, qty) SELECT i, 'item ' || i, i FROM n;"
        "UPDATE items SET name = NULL, doc = '{\"a\":[1,2]}', data = x'47494638396101' WHERE id = 1;"
        "UPDATE items SET name = printf('%.*c', 5000, 'z') WHERE id = 2;"
        "CREATE TABLE Parent(id INTEGER PRIMARY KEY);"
        "CREATE TABLE child(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES PARENT(id), blob_ref BLOB "
        "REFERENCES Parent(id));"
        "INSERT INTO Parent VALUES (7);"
        "INSERT INTO child VALUES (1, 7, NULL);");
    // A fatal failure in SetUp keeps the test body from running. conn_ must hold a value because
    // one valueImage request splices it unquoted into its JSON.
    ASSERT_FALSE(conn_.empty());
    ASSERT_EQ(ws_.outcome("openTable", params("items")), "ok");
    // Loads 20 of the 250 rows. Nothing else in SetUp reads rows, so copies of later ids have to
    // go back to the database.
    ASSERT_EQ(ws_.outcome("page", params("items", R"("offset":0,"limit":20)")), "ok");
  }

  // Gives the reply's "text" member, or the error when the call failed, so a refusal appears in
  // the mismatch message instead of dereferencing an empty result.
  std::string text(std::string_view method, const std::string& request) {
    auto reply = ws_.ask(method, request);
    return reply.result ? text_of(member(*reply.result, "text")) : reply.error;
  }
};

TEST_F(GridExtrasOverSocket, SummariesAndFormattedJson) {
  // Cells arrive as text. In the first case " 2 " still counts as a number, and the null counts as
  // a cell but not in the average: 3 / 2 = 1.5, not 3 / 3. Without any number the summary falls
  // back to how many cells are not NULL.
  const struct {
    std::string_view method, params, expected;
  } rows[] = {
      {"aggregate", R"({"cells":["1"," 2 ",null]})", R"({"summary":"3 cells · Sum 3 · Avg 1.5 · Min 1 · Max 2"})"},
      {"aggregate", R"({"cells":["word",null]})", R"({"summary":"2 cells · 1 not NULL"})"},
      {"aggregate", R"({"cells":["1000000","2000000"]})",
       R"({"summary":"2 cells · Sum 3,000,000 · Avg 1,500,000 · Min 1,000,000 · Max 2,000,000"})"},
      {"aggregate", R"({"cells":[]})", R"({"summary":"0 cells"})"},
      {"formatJson", R"({"text":"{}"})", R"({"text":"{}"})"},
      {"formatJson", R"({"text":"{\"a\":[1]}"})", R"({"text":"{\n  \"a\": [\n    1\n  ]\n}"})"},
  };
  for (const auto& row : rows) EXPECT_EQ(answer(row.method, std::string(row.params)), row.expected) << row.params;
  // Just the start is compared, since the rest is the parser's own account of where the text broke
  // off.
  EXPECT_TRUE(ws_.outcome("formatJson", R"({"text":"[1,"})").starts_with("refused: Not valid JSON: "));
}

TEST_F(GridExtrasOverSocket, ValuesGivenOrReadByKeyAndTheirRefusals) {
  const std::string gif = "\\u0000vesk-binary:47494638396101";
  // An explicit null is a value and is shown as NULL, while leaving out both value and key is a
  // bad request. Dropping the last hex digit leaves 13 digits, which is no whole number of bytes,
  // so that case expects a null image and not an error.
  const struct {
    std::string_view method;
    std::string params;
    std::string expected;  // the start of the answer
  } rows[] = {
      {"valueView", params("items", R"("column":"name","value":"plain")"),
       R"({"body":"text","null":false,"text":"plain","truncated":false,"size":5,"sizeWord":"5 bytes")"},
      {"valueView", params("items", R"("column":"name","value":null)"), R"({"body":"text","null":true,)"},
      {"valueView", params("items", R"("column":"doc","key":["1"])"), R"({"body":"json","null":false,"text":"{\n  \"a\": [)"},
      {"valueView", params("items", R"("column":"name")"),
       "badRequest: valueView needs a value, or a key to read it by"},
      {"valueView", params("items", R"("column":"nope","value":"x")"), "notFound: That column does not exist"},
      {"valueView", params("gone", R"("column":"name","value":"x")"),
       "notFound: This table is not open on the connection"},
      {"valueImage", R"({"value":")" + gif + R"("})",
       R"({"image":{"format":"gif","mime":"image/gif","size":7,"base64":"R0lGODlhAQ=="}})"},
      {"valueImage", R"({"value":")" + gif.substr(0, gif.size() - 1) + R"("})", R"({"image":null})"},
      {"valueImage", R"({"value":null})", R"({"image":null})"},
      {"valueImage", R"({"conn":)" + conn_ + R"(,"schema":"main","name":"items","column":"data","key":["1"]})",
       R"({"image":{"format":"gif")"},
      {"valueImage", "{}", "badRequest: valueImage needs a value, or a key to read it by"},
      {"valueImage", R"({"key":["1"],"column":"data"})",
       "badRequest: valueImage with a key needs conn, schema, name and column"},
  };
  for (const auto& row : rows) {
    const std::string got = answer(row.method, row.params);
    // Compares as many characters as the expectation has, so long answers need only their telling
    // start written out; the failure output is cut to 200 characters.
    EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << row.params << "\n" << got.substr(0, 200);
  }
}

TEST_F(GridExtrasOverSocket, CopiesReadWhatIsNotLoadedAndCellsWhole) {
  std::string keys = "[";
  for (int i = 1; i <= 250; ++i) keys += (i > 1 ? ",[\"" : "[\"") + std::to_string(i) + "\"]";
  keys += "]";
  // Columns are zero-based positions in table order, so 0 and 2 are id and qty. Of the 250 keys,
  // 230 lie beyond the loaded page.
  const std::string copied = text("copyRows", params("items", R"("keys":)" + keys + R"(,"cols":[0,2],"format":"tsv")"));
  // A header and 250 rows make 251 lines; with no line feed after the last one, that is 250 line
  // feeds.
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 250) << copied.substr(0, 200);
  EXPECT_TRUE(copied.starts_with("id,qty\n1,1\n2,2\n")) << copied.substr(0, 80);
  EXPECT_TRUE(copied.ends_with("\n249,249\n250,250")) << copied.substr(copied.size() - 40);

  // Deletes behind the server's back, through a separate database handle: row 5 is in the loaded
  // page, row 240 is not.
  vesk::test::RawDb(server_.home() / "shop.sqlite").exec("DELETE FROM items WHERE id IN (5, 240);");
  // Row 240 has to be read from the file, where it no longer exists, so the copy is refused by
  // name instead of leaving a gap.
  EXPECT_EQ(ws_.outcome("copyRows", params("items", R"("keys":[["240"]],"format":"tsv")")),
            "notFound: The row 240 is no longer in the table, so it cannot be copied");
  // Row 5 is gone from the file too, yet its loaded values are still copied.
  EXPECT_EQ(text("copyRows", params("items", R"("keys":[["5"]],"cols":[1],"format":"tsv")")), "name\nitem 5");
  EXPECT_EQ(ws_.outcome("copyRows", params("items", R"("keys":[["1"]],"cols":[9],"format":"tsv")")),
            "notFound: Column 9 does not exist");
  std::string too_many = "[";
  // The loop runs from 0 through 10000 and so adds 10,001 keys, one over the limit. They repeat
  // the same row, so the limit counts keys as given, not distinct rows.
  for (int i = 0; i <= 10000; ++i) too_many += i > 0 ? ",[\"1\"]" : "[\"1\"]";
  too_many += "]";
  EXPECT_EQ(ws_.outcome("copyRows", params("items", R"("keys":)" + too_many + R"(,"format":"tsv")")),
            "refused: Copy at most 10000 rows at once");

  EXPECT_EQ(text("copyCell", params("items", R"("key":["2"],"column":"name")")), std::string(5000, 'z'));
  // A NULL cell copies as empty text, a blob as 0x and its hex digits, and row 200 is read
  // although it was not loaded.
  EXPECT_EQ(text("copyCell", params("items", R"("key":["1"],"column":"name")")), "");
  EXPECT_EQ(text("copyCell", params("items", R"("key":["1"],"column":"data")")), "0x47494638396101");
  EXPECT_EQ(text("copyCell", params("items", R"("key":["200"],"column":"qty")")), "200");
  EXPECT_EQ(ws_.outcome("copyCell", params("items", R"("key":["1"],"column":"nope")")),
            "notFound: That column does not exist");
}

TEST_F(GridExtrasOverSocket, PastesAndFillsStageAllOrNothing) {
  // A first line made of column names marks the clip as rows; the same data without that line is
  // taken as cells.
  EXPECT_EQ(answer("classifyClip", params("items", R"("text":"name,qty\nx,1")")), R"({"kind":"rows"})");
  EXPECT_EQ(answer("classifyClip", params("items", R"("text":"x,1")")), R"({"kind":"cells"})");

  // The header line assigns the values to name and qty, and the two lines below it become two
  // staged inserts.
  const std::string added = answer("pasteRows", params("items", R"("text":"name,qty\nnew a,5\nnew b,6","startCol":0)"));
  EXPECT_NE(added.find(R"("inserts":[)"), std::string::npos) << added.substr(0, 200);
  // Column 4 is data, the last one, so there is room for one value where the text brings two.
  EXPECT_EQ(ws_.outcome("pasteRows", params("items", R"("text":"a,b","startCol":4)")),
            "refused: The rows have 2 values, but only 1 columns follow data");
  // The tab splits the text into 9 for qty and x for doc. The x is not JSON, which refuses the
  // paste as a whole, the valid 9 included.
  EXPECT_EQ(ws_.outcome("pasteCells", params("items", R"("text":"9\tx","anchor":{"rowKeys":[["3"]],"col":2})")),
            "refused: Row 1, doc: Not valid JSON yet");
  // A single copied value over a selection two rows high and one column wide goes into both rows,
  // here qty of rows 3 and 4.
  EXPECT_EQ(ws_.outcome("pasteCells", params("items", R"("text":"7","anchor":{"rowKeys":[["3"],["4"]],"col":2,)"
                                                      R"("firstRow":2,"rows":2,"cols":1})")),
            "ok");
  EXPECT_EQ(ws_.outcome("fillCells", params("items", R"("rowKeys":[["3"],["4"]],"cols":[1],"source":{"kind":"value",)"
                                                     R"("value":"filled"})")),
            "ok");
  EXPECT_EQ(ws_.outcome("fillCells", params("items", R"("rowKeys":[["3"]],"cols":[7],"source":{"kind":"down"})")),
            "refused: Column 7 does not exist");
  // The kind is matched by exact letter case. "badRequest:" is 11 characters long, and the detail
  // after it is not compared.
  EXPECT_EQ(ws_.outcome("fillCells", params("items", R"("rowKeys":[["3"]],"cols":[1],"source":{"kind":"Down"})"))
                .substr(0, 11),
            "badRequest:");

  // Every line feed counts, quoted ones too; 5,000 pass the limit.
  const std::string lines(5000, '\n');
  // The refusal is about the anchor's single row, which shows that 5,000 line feeds got past the
  // size check.
  EXPECT_EQ(ws_.outcome("pasteCells", params("items", R"("text":)" + json_text(lines) +
                                                          R"(,"anchor":{"rowKeys":[["3"]],"col":1})")),
            "refused: Only 1 loaded rows follow the selected one");
  // One quoted field holding 5,001 line feeds: a single value, but one line feed over the limit.
  EXPECT_EQ(ws_.outcome("pasteRows", params("items", R"("text":)" + json_text("\"" + lines + "\n\"") + "")),
            "refused: Paste at most 5000 rows at once");

  // Rows 3 and 4 each had two cells changed, by the paste and by the fill, and count as one update
  // apiece. The two inserts come from pasteRows; a leftover from a refused call would alter these
  // counts or the rows read next.
  ASSERT_TRUE(answer("save", params("items")).starts_with(R"({"applied":{"updated":2,"inserted":2,"deleted":0})"));
  auto rows = answer("page", params("items", R"("offset":0,"limit":2,"view":1,"generation":5,)"
                                             R"("query":{"filters":[{"column":"id","op":"Gte","value":"3"}]})"));
  // Read back from the table, doc is still null, so the refused x was not staged.
  EXPECT_NE(rows.find(R"(["3","filled","7",null,null],["4","filled","7",null,null])"), std::string::npos) << rows;
}

TEST_F(GridExtrasOverSocket, ReferencesFollowATargetWrittenInAnotherCase) {
  ASSERT_EQ(ws_.outcome("openTable", params("child")), "ok");
  // child was opened but no page of it was requested, so the server has no row to check the text
  // against.
  ASSERT_EQ(ws_.outcome("checkRowJson", params("child", R"("key":["1"],"text":"{\"pid\": 7}")")), "refused: That row is not loaded. Reload the table and try again");
  // The row's values come with the request, so no page is needed here. blob_ref is sent as a
  // binary value although the stored one is NULL, to bring up the binary refusal.
  auto reply = ws_.ask("tableReferences", params("child", R"("row":["1","7","\u0000vesk-binary:07"])"));
  ASSERT_TRUE(reply.result) << reply.error;
  EXPECT_EQ(text_of(member(*reply.result, "truncated")), "false");
  const auto& links = member(*reply.result, "links").as_array();
  ASSERT_EQ(links.size(), 2u) << reply.text;
  // Links are told apart by their columns, so the test does not depend on the order in which
  // SQLite reports foreign keys.
  for (const auto& link : links) {
    if (text_of(member(link, "columns")) == R"(["pid"])") {
      // The target carries the table's created spelling, Parent, and not the PARENT of the
      // REFERENCES clause.
      EXPECT_EQ(text_of(member(link, "target")),
                R"({"schema":"main","name":"Parent","filters":[{"column":"id","op":"KeyEquals","value":"7"}]})");
    } else {
      EXPECT_EQ(text_of(member(link, "reason")), "Binary references cannot be followed safely in the data browser");
    }
  }
  // One value for a table of three columns cannot be matched up, so the call fails instead of
  // guessing.
  EXPECT_EQ(ws_.outcome("tableReferences", params("child", R"("row":["1"])")),
            "other: The row does not have the columns this table has. Refresh the table and try again.");
  EXPECT_EQ(ws_.outcome("tableReferences", params("gone")), "notFound: This table is not open on the connection");
}

}  // namespace
