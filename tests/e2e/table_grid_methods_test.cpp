// The table grid methods over "/ws" on a SQLite file under the server's
// home: opening a table, its pages with and without a grid query, counts,
// distinct values, whole cells, and the answers for what is not open.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "e2e/shop_file_fixture.h"

namespace {

using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::text_of;

// The expected answers below quote these rows literally, so a changed value breaks many tests at
// once. Row 4 has a NULL name and row 5 a quote in its name. `notes` declares no key, and the one
// blob holds 4 bytes. By kind there are 2 fruit, 2 veg and 1 other, which the filter and count
// cases rely on.
constexpr const char* shop_sql =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, kind TEXT NOT NULL);"
    "INSERT INTO items VALUES (1,'apple','fruit'),(2,'pear','fruit'),(3,'leek','veg'),(4,NULL,'veg'),"
    "(5,'it''s','other');"
    "CREATE TABLE notes(body TEXT);"
    "INSERT INTO notes VALUES ('a'),('b');"
    "CREATE TABLE blobs(id INTEGER PRIMARY KEY, data BLOB);"
    "INSERT INTO blobs VALUES (1, x'00010203');";

class TableGridOverSocket : public vesk::test::ShopFileOverSocket {
 protected:
  void SetUp() override {
    open_shop(shop_sql);
    // `conn_` is pasted as bare text into JSON such as `{"conn":...}`, so an empty one would give
    // malformed requests. A fatal failure here makes GoogleTest skip the test body.
    ASSERT_FALSE(conn_.empty());
  }
};

TEST_F(TableGridOverSocket, OpensATableWithItsColumnHeadersAndCount) {
  // The whole answer is compared, so member order counts too. The three columns show three kinds
  // of `fill`: `auto` for the integer primary key, `null` for the nullable name, and `required`
  // for `kind`, which is NOT NULL and has no default. Only the key column carries a `blockedWhy`.
  EXPECT_EQ(answer("openTable", params("items")),
            R"({"columns":[)"
            R"({"name":"id","kind":"int","typeName":"INTEGER","pkOrdinal":1,"nullable":true,"generated":false,)"
            R"("rowid":false,"blockedWhy":"The primary key cannot be changed","fill":{"kind":"auto"}},)"
            R"({"name":"name","kind":"text","typeName":"TEXT","pkOrdinal":null,"nullable":true,"generated":false,)"
            R"("rowid":false,"fill":{"kind":"null"}},)"
            R"({"name":"kind","kind":"text","typeName":"TEXT","pkOrdinal":null,"nullable":false,"generated":false,)"
            R"("rowid":false,"fill":{"kind":"required"}}],"total":5})");
  // The first 9 characters are the error's code with its colon; the wording after it is left open.
  EXPECT_EQ(answer("openTable", params("missing")).substr(0, 9), "notFound:");
}

// No `openTable` comes first: `page` answers without it. Offsets count from 0, so offset 3 starts
// at the fourth row, id 4. A filter leaves `total` at 5 and puts its 2 matches in `filteredTotal`,
// while a sort alone leaves that null. The generation sent comes back, or 0 when none was sent.
TEST_F(TableGridOverSocket, PagesReadRowsWithKeysUnderTheGridQuery) {
  // Without a view, a number or a query the table's rows are read again;
  // a limit of 0 still reads one row.
  const struct {
    // JSON members without the enclosing braces, handed to `params` along with the table name.
    std::string more;
    // Only the start of the answer. A case may stop after the last member it cares about, as the
    // filter case does after `filteredTotal`.
    std::string expected;
  } rows[] = {
      {R"("offset":0,"limit":2)",
       R"({"offset":0,"rows":[["1","apple","fruit"],["2","pear","fruit"]],"special":[],"keys":[["1"],["2"]],)"
       R"("total":5,"filteredTotal":null,"generation":0})"},
      {R"("offset":3,"limit":0)",
       R"({"offset":3,"rows":[["4",null,"veg"]],"special":[],"keys":[["4"]],"total":5,"filteredTotal":null,)"
       R"("generation":0})"},
      {R"("offset":0,"limit":10,"view":1,"generation":3,"query":{"sort":{"column":"id","dir":"Desc"}})",
       R"({"offset":0,"rows":[["5","it's","other"],["4",null,"veg"],["3","leek","veg"],["2","pear","fruit"],)"
       R"(["1","apple","fruit"]],"special":[],"keys":[["5"],["4"],["3"],["2"],["1"]],"total":5,)"
       R"("filteredTotal":null,"generation":3})"},
      // Past every signed offset: the empty page, not the database's refusal.
      {R"("offset":18446744073709551615,"limit":2)", R"({"offset":18446744073709551615,"rows":[],"special":[],)"},
      {R"("offset":9223372036854775808,"limit":2)", R"({"offset":9223372036854775808,"rows":[],"special":[],)"},
      {R"("offset":0,"limit":10,"query":{"filters":[{"column":"kind","op":"Is","value":"veg"}]})",
       R"({"offset":0,"rows":[["3","leek","veg"],["4",null,"veg"]],"special":[],"keys":[["3"],["4"]],)"
       R"("total":5,"filteredTotal":2,)"},
  };
  for (const auto& row : rows) {
    const std::string got = answer("page", params("items", row.more));
    // Cutting the answer to the expected length makes this a prefix check. An answer that is too
    // short still compares unequal, and a refusal shows up in the failure output.
    EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << row.more;
  }
}

TEST_F(TableGridOverSocket, AnOlderQueryOfAViewIsSuperseded) {
  // The higher number has to go first: once view 7 has been answered for generation 9, generation
  // 8 counts as older. Sent the other way round, the two would not show a superseded query.
  const std::string newer = answer("page", params("items", R"("offset":0,"limit":1,"view":7,"generation":9)"));
  EXPECT_NE(newer.find(R"("generation":9)"), std::string::npos) << newer;
  EXPECT_EQ(answer("page", params("items", R"("offset":0,"limit":1,"view":7,"generation":8)")),
            "superseded: A newer query replaced this one");
  // Another view of the table has its own numbers.
  EXPECT_NE(answer("page", params("items", R"("offset":0,"limit":1,"view":8,"generation":1)")).find(R"("rows")"),
            std::string::npos);
  // Releasing a view gives the same answer whether it was used, like 7, or no page was asked for
  // under it, like 70, so a caller need not track which views exist.
  EXPECT_EQ(answer("releaseView", params("items", R"("view":7)")), R"({"ok":true})");
  EXPECT_EQ(answer("releaseView", params("items", R"("view":70)")), R"({"ok":true})");
}

// A SQLite table without a key is read with its rowid, which keys its rows.
TEST_F(TableGridOverSocket, RowidTablesAndBinaryCells) {
  // `notes` declares one column, yet each row has two cells: the rowid comes first and is repeated
  // in `keys`.
  EXPECT_EQ(answer("page", params("notes", R"("offset":0,"limit":5)")),
            R"({"offset":0,"rows":[["1","a"],["2","b"]],"special":[],"keys":[["1"],["2"]],"total":2,)"
            R"("filteredTotal":null,"generation":0})");
  // The blob's bytes do not travel in the page. The `special` entry points at row 0, column 1,
  // both counted from 0, and its tail gives the size: x'00010203' is 4 bytes.
  const std::string blobs = answer("page", params("blobs", R"("offset":0,"limit":5)"));
  EXPECT_NE(blobs.find(R"("special":[{"row":0,"col":1,"class":"binary","head":"","tail":"<binary, 4 bytes>"}])"),
            std::string::npos)
      << blobs;
}

TEST_F(TableGridOverSocket, CountsDistinctValuesAndCells) {
  // `count` and `cell` are refused on a table that is not open, as the checks after the loop show,
  // so the table is opened first. The 11 characters compared are enough to tell a success from an
  // error text.
  ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  // The groups of `anyOf` are alternatives: rows 3 and 4 match veg and row 1 matches the id, which
  // makes 3. Distinct values come back sorted, so a limit of 1 keeps `fruit`. Key parts are sent
  // as strings even for the integer id, and there must be one for each key column: `["4","x"]` has
  // one too many.
  const struct {
    std::string method;
    std::string more;
    std::string expected;
  } rows[] = {
      {"count", "", R"({"count":5})"},
      {"count", R"("filters":[{"column":"kind","op":"Is","value":"fruit"}])", R"({"count":2})"},
      {"count", R"("anyOf":[[{"column":"kind","op":"Is","value":"veg"}],[{"column":"id","op":"Is","value":"1"}]])",
       R"({"count":3})"},
      {"distinct", R"("column":"kind")", R"({"values":["fruit","other","veg"]})"},
      {"distinct", R"("column":"kind","limit":1)", R"({"values":["fruit"]})"},
      {"distinct", R"("column":"nope")", "notFound: That column does not exist"},
      {"cell", R"("key":["5"],"column":"name")", R"({"value":"it's"})"},
      {"cell", R"("key":["4"],"column":"name")", R"({"value":null})"},
      {"cell", R"("key":["4","x"],"column":"name")", "other: The row key does not match the table's key"},
      {"reviewItems", "", R"({"items":[]})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(answer(row.method, params("items", row.more)), row.expected) << row.method << " " << row.more;
  }
  // Reads of a table nobody opened name it.
  EXPECT_EQ(answer("count", params("notes")), "notFound: This table is not open on the connection");
  EXPECT_EQ(answer("cell", params("notes", R"("key":["1"],"column":"body")")),
            "notFound: This table is not open on the connection");
}

}  // namespace

namespace {

// The members of a changes record that show the staged work.
std::string staged_work(const std::string& changes) {
  auto parsed = vesk::base::json::parse(changes);
  // Text that is not a JSON object, such as a refusal, is returned as it came, so a failed
  // comparison prints the refusal itself.
  if (!parsed || !parsed->is_object()) return changes;
  // Answers come in two shapes: `save` nests the record under `changes`, while others, such as
  // `addInsert`, are the record itself. Both end up in the same form here.
  const Value& root = member(*parsed, "changes").is_object() ? member(*parsed, "changes") : *parsed;
  // With nothing staged and no history the result reads `[] [] [] undo=false redo=false`: edited
  // rows, new rows, deleted rows, then the two flags.
  return text_of(member(root, "staged")) + " " + text_of(member(root, "inserts")) + " " +
         text_of(member(root, "deletes")) + " undo=" + text_of(member(root, "canUndo")) +
         " redo=" + text_of(member(root, "canRedo"));
}

TEST_F(TableGridOverSocket, StagesRowsAndStepsThroughTheirHistory) {
  // Staging needs the row loaded in a grid first.
  EXPECT_EQ(answer("stageCell", params("items", R"("key":["1"],"column":"name","value":"Apple")")),
            "notFound: This table is not open on the connection");
  ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  // A limit of 3 loads rows 1 to 3 only. The steps below that name row 5 or row 9 are refused for
  // that reason.
  ASSERT_EQ(answer("page", params("items", R"("offset":0,"limit":3)")).substr(0, 8), R"({"offset)");

  // The steps share one draft and run in order, each expecting what the earlier ones left, so
  // moving or dropping one changes those after it. Undoing the `fig` cell sets `redo` to true, and
  // the `dropInsert` that follows clears it again. `getChanges` only reads and leaves both flags
  // as they were.
  const struct {
    std::string method;
    std::string more;
    std::string expected;  // the staged work after it, or the refusal
  } steps[] = {
      {"stageCell", R"("key":["1"],"column":"name","value":"Apple")",
       R"([{"key":["1"],"values":["1","Apple","fruit"],"dirty":[1],"clashes":[]}] [] [] undo=true redo=false)"},
      {"stageCell", R"("key":["2"],"column":"kind","value":null)",
       "refused: This field needs a value"},
      {"stageCell", R"("key":["9"],"column":"name","value":"x")",
       "refused: That row is not loaded. Reload the table and try again"},
      {"deleteRows", R"("keys":[["2"],["5"]])",
       "refused: That row is not loaded. Reload the table and try again"},
      {"deleteRows", R"("keys":[["2"]])",
       R"([{"key":["1"],"values":["1","Apple","fruit"],"dirty":[1],"clashes":[]}] [] [{"key":["2"]}] undo=true redo=false)"},
      {"addInsert", "",
       R"([{"key":["1"],"values":["1","Apple","fruit"],"dirty":[1],"clashes":[]}] )"
       R"([{"id":1,"cells":[{"kind":"default"},{"kind":"default"},{"kind":"default"}]}] [{"key":["2"]}] undo=true redo=false)"},
      {"setInsertCell", R"("id":1,"column":"name","cell":{"kind":"value","value":"fig"})",
       R"([{"key":["1"],"values":["1","Apple","fruit"],"dirty":[1],"clashes":[]}] )"
       R"([{"id":1,"cells":[{"kind":"default"},{"kind":"value","value":"fig"},{"kind":"default"}]}] [{"key":["2"]}] undo=true redo=false)"},
      {"undo", "",
       R"([{"key":["1"],"values":["1","Apple","fruit"],"dirty":[1],"clashes":[]}] )"
       R"([{"id":1,"cells":[{"kind":"default"},{"kind":"default"},{"kind":"default"}]}] [{"key":["2"]}] undo=true redo=true)"},
      {"dropInsert", R"("id":1)",
       R"([{"key":["1"],"values":["1","Apple","fruit"],"dirty":[1],"clashes":[]}] [] [{"key":["2"]}] undo=true redo=false)"},
      {"discardRow", R"("key":["1"])", R"([] [] [{"key":["2"]}] undo=true redo=false)"},
      {"discardAll", "", "[] [] [] undo=true redo=false"},
      // The discard is one step: undo brings back what it dropped.
      {"undo", "", R"([] [] [{"key":["2"]}] undo=true redo=true)"},
      {"redo", "", "[] [] [] undo=true redo=false"},
      {"getChanges", "", "[] [] [] undo=true redo=false"},
  };
  for (const auto& step : steps) {
    const std::string got = answer(step.method, params("items", step.more));
    // A success is a JSON object and is reduced to its staged work; a refusal is plain text and is
    // compared whole.
    EXPECT_EQ(got.starts_with("{") ? staged_work(got) : got, step.expected) << step.method << " " << step.more;
  }
}

// Past 2 MiB the copy still carries every change whole. The SQL form holds
// the staged values themselves; the record forms list one record per change
// with the review's short texts, so they stay small.
TEST_F(TableGridOverSocket, CopyChangesAnswersTheWholeListHoweverLong) {
  ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  ASSERT_EQ(answer("page", params("items", R"("offset":0,"limit":10)")).substr(0, 8), R"({"offset)");
  // Three of these make 2,700,000 characters, past the 2,097,152 of 2 MiB; two would reach only
  // 1,800,000.
  const std::string value(900'000, 'v');
  const std::vector<std::string> keys = {"1", "2", "3"};
  for (const std::string& key : keys) {
    ASSERT_EQ(answer("stageCell", params("items", R"("key":[")" + key + R"("],"column":"name","value":")" + value +
                                                      R"(")"))
                  .substr(0, 10),
              R"({"ok":true)");
  }
  // `ask` hands back the parsed result, from which the long text is read unescaped. The failure
  // message is cut to 300 characters to keep the log readable.
  auto copied = ws_.ask("copyChanges", params("items", R"("format":"sql")"));
  ASSERT_TRUE(copied.result) << copied.text.substr(0, 300);
  const std::string sql = text_of(member(*copied.result, "text"));
  EXPECT_GT(sql.size(), 2u * 1024 * 1024);
  std::string expected = "BEGIN;\n";
  for (const std::string& key : keys) {
    expected += R"(UPDATE "main"."items" SET "name" = ')" + value + R"(' WHERE "id" = )" + key + ";\n";
  }
  expected += "COMMIT;";
  // A plain comparison reports only the two sizes on failure, where EXPECT_EQ would print both
  // texts of over 2 MiB.
  EXPECT_TRUE(sql == expected) << sql.size() << " bytes, expected " << expected.size();

  auto csv = ws_.ask("copyChanges", params("items", R"("format":"csv")"));
  ASSERT_TRUE(csv.result) << csv.text.substr(0, 300);
  const std::string records = text_of(member(*csv.result, "text"));
  // Three line breaks mean four lines: the header and one record for each of the three updates,
  // with no break after the last.
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 3) << records;
}

// The row sheet shows the staged value over the loaded one, whether the row
// is named by its key or given by the cells the grid shows.
TEST_F(TableGridOverSocket, TheRowDetailShowsTheRowsStagedValue) {
  ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  ASSERT_EQ(answer("page", params("items", R"("offset":0,"limit":3)")).substr(0, 8), R"({"offset)");
  ASSERT_EQ(answer("stageCell", params("items", R"("key":["2"],"column":"name","value":"Pear")")).substr(0, 10),
            R"({"ok":true)");
  // `dirty` holds column positions counted from 0, so 1 is `name`. `original` keeps the loaded
  // value beside the staged one, and the key column is not editable.
  const std::string staged =
      R"({"key":["2"],"values":["2","Pear","fruit"],"original":["2","pear","fruit"],"dirty":[1],)"
      R"("editable":[false,true,true],)";
  // The second form has an empty key and passes the loaded cells, with the old `pear`. The answer
  // must still find the staged edit of row 2 and return its key.
  for (const std::string more : {R"("key":["2"])", R"("key":[],"row":["2","pear","fruit"])"}) {
    const std::string sheet = answer("rowDetail", params("items", more));
    EXPECT_EQ(sheet.substr(0, staged.size()), staged) << more;
    EXPECT_NE(sheet.find(R"("cells":[{"kind":"plain"},{"kind":"plain"},{"kind":"plain"}])"), std::string::npos)
        << sheet;
    EXPECT_NE(sheet.find(R"("title":"Pear")"), std::string::npos) << sheet;
  }
  // A loaded row without edits has equal `values` and `original` and an empty `dirty`.
  const std::string loaded = answer("rowDetail", params("items", R"("key":["3"])"));
  EXPECT_TRUE(loaded.starts_with(R"({"key":["3"],"values":["3","leek","veg"],"original":["3","leek","veg"],)"
                                 R"("dirty":[],)"))
      << loaded;
  EXPECT_EQ(answer("rowDetail", params("items", R"("key":["5"])")),
            "refused: That row is not loaded. Reload the table and try again");
}

}  // namespace

namespace {

// The table's rows as "id|name|kind" lines, read straight from the file.
std::string rows_in_file(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "(unreadable)";
  std::string text;
  // The lambda captures nothing, so it can serve as SQLite's C callback, and the text reaches it
  // through the `void*`. `coalesce` is needed because a NULL column arrives as a null pointer,
  // from which no `std::string` may be built. Returning 0 lets the query go on to the next row.
  sqlite3_exec(
      db, "SELECT id, coalesce(name,'NULL'), kind FROM items ORDER BY id",
      [](void* out, int count, char** values, char**) {
        auto& lines = *static_cast<std::string*>(out);
        // A bar goes between cells and a line break after the last one, as in `1|apple|fruit`.
        for (int i = 0; i < count; ++i) lines += std::string(values[i]) + (i + 1 < count ? "|" : "\n");
        return 0;
      },
      &text, nullptr);
  sqlite3_close(db);
  return text;
}

// Uses a connection of its own, apart from the server's, and closes it so that no lock on the file
// stays behind. The return type must be void for the ASSERT macros, and a failed one leaves this
// helper, not the calling test.
void run_in_file(const std::filesystem::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(TableGridOverSocket, SavesStagedWorkInOneGoAndRefusesAStaleRow) {
  const auto file = server_.home() / "shop.sqlite";
  ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  ASSERT_EQ(answer("page", params("items", R"("offset":0,"limit":10)")).substr(0, 8), R"({"offset)");
  // Nothing staged: nothing is sent.
  const std::string idle = answer("save", params("items"));
  EXPECT_TRUE(idle.starts_with(R"({"applied":{"updated":0,"inserted":0,"deleted":0},"changes":)")) << idle;

  // In this raw string the two backslashes are a JSON escape for one. The SQL below doubles the
  // quote but keeps the single backslash, which SQLite takes literally.
  ASSERT_EQ(answer("stageCell", params("items", R"("key":["1"],"column":"name","value":"O'Brien \\ Co")")).substr(0, 5),
            R"({"ok")");
  ASSERT_EQ(answer("stageCell", params("items", R"("key":["3"],"column":"name","value":null)")).substr(0, 5),
            R"({"ok")");
  ASSERT_EQ(answer("deleteRows", params("items", R"("keys":[["2"]])")).substr(0, 6), R"({"rev")");
  ASSERT_EQ(answer("addInsert", params("items")).substr(0, 6), R"({"rev")");
  // The id of the first new row is 1.
  ASSERT_EQ(answer("setInsertCell", params("items", R"("id":1,"column":"kind","cell":{"kind":"value","value":"nut"})"))
                .substr(0, 6),
            R"({"rev")");

  // The preview, run on a copy of the file, leaves the rows the save does.
  auto script = ws_.ask("reviewSql", params("items"));
  ASSERT_TRUE(script.result) << script.error;
  const std::string sql = text_of(member(*script.result, "sql"));
  // The script lists updates, then inserts, then deletes, although the delete was staged before
  // the insert. The insert names only `kind`, the one cell that was set, and leaves id and name to
  // the database.
  EXPECT_EQ(sql,
            "BEGIN;\n"
            "UPDATE \"main\".\"items\" SET \"name\" = 'O''Brien \\ Co' WHERE \"id\" = 1;\n"
            "UPDATE \"main\".\"items\" SET \"name\" = NULL WHERE \"id\" = 3;\n"
            "INSERT INTO \"main\".\"items\" (\"kind\") VALUES ('nut');\n"
            "DELETE FROM \"main\".\"items\" WHERE \"id\" = 2;\n"
            "COMMIT;");
  // The copy has to be taken before the save, so that the script starts from the same rows as the
  // save does.
  const auto copy = server_.home() / "copy.sqlite";
  std::filesystem::copy_file(file, copy);
  run_in_file(copy, sql.c_str());
  // This list puts deletes before inserts, unlike the script. A deleted row gives one record per
  // column with an empty `to`, and a new row gives one for each cell that was set.
  EXPECT_EQ(answer("copyChanges", params("items", R"("format":"csv")")),
            R"({"text":"table,change,row,column,from,to\n)"
            R"(\"items\",\"update\",\"Row id 1\",\"name\",\"apple\",\"O'Brien \\ Co\"\n)"
            R"(\"items\",\"update\",\"Row id 3\",\"name\",\"leek\",\"NULL\"\n)"
            R"(\"items\",\"delete\",\"Row id 2\",\"id\",\"2\",\"\"\n)"
            R"(\"items\",\"delete\",\"Row id 2\",\"name\",\"pear\",\"\"\n)"
            R"(\"items\",\"delete\",\"Row id 2\",\"kind\",\"fruit\",\"\"\n)"
            R"(\"items\",\"insert\",\"New row 1\",\"kind\",\"\",\"nut\""})");

  const std::string saved = answer("save", params("items"));
  EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":2,"inserted":1,"deleted":1},"changes":)")) << saved;
  // The new row gets id 6, one above the highest id in the table, and a NULL name.
  EXPECT_EQ(rows_in_file(file), "1|O'Brien \\ Co|fruit\n3|NULL|veg\n4|NULL|veg\n5|it's|other\n6|NULL|nut\n");
  // A save ends the history as well: undo is false here, whereas after `discardAll` it stays true.
  EXPECT_EQ(staged_work(saved), "[] [] [] undo=false redo=false");
  EXPECT_EQ(rows_in_file(copy), rows_in_file(file));
  EXPECT_EQ(answer("reviewSql", params("items")), R"({"sql":"-- Nothing is staged."})");

  // A staged row that someone else deleted meanwhile: nothing is saved.
  ASSERT_EQ(answer("stageCell", params("items", R"("key":["4"],"column":"name","value":"onion")")).substr(0, 5),
            R"({"ok")");
  ASSERT_EQ(answer("stageCell", params("items", R"("key":["5"],"column":"name","value":"its")")).substr(0, 5),
            R"({"ok")");
  // Row 4 goes after its edit was staged. Row 5 is still there and its edit alone could succeed,
  // so finding `it's` unchanged afterwards proves that the save is all or nothing.
  run_in_file(file, "DELETE FROM items WHERE id = 4");
  const std::string conflict = answer("save", params("items"));
  EXPECT_EQ(conflict.substr(0, 9), "conflict:") << conflict;
  EXPECT_EQ(rows_in_file(file), "1|O'Brien \\ Co|fruit\n3|NULL|veg\n5|it's|other\n6|NULL|nut\n");
}

}  // namespace

namespace {

TEST_F(TableGridOverSocket, ListsTablesAndKeepsADraftAcrossForget) {
  // Tables come back sorted by name, not in the order they were created, and without a row
  // estimate.
  EXPECT_EQ(answer("listTables", R"({"conn":)" + conn_ + "}"),
            R"([{"schema":"main","name":"blobs","kind":"table","estRows":null},)"
            R"({"schema":"main","name":"items","kind":"table","estRows":null},)"
            R"({"schema":"main","name":"notes","kind":"table","estRows":null}])");
  EXPECT_EQ(answer("listTables", R"({"conn":999})"), "lost: That connection is closed");

  ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  ASSERT_EQ(answer("page", params("items", R"("offset":0,"limit":3,"view":4)")).substr(0, 8), R"({"offset)");
  ASSERT_EQ(answer("stageCell", params("items", R"("key":["2"],"column":"name","value":"Pear")")).substr(0, 5),
            R"({"ok")");
  EXPECT_EQ(answer("forgetTable", params("items")), R"({"ok":true})");
  // Forgetting a table that is already closed gives the same answer.
  EXPECT_EQ(answer("forgetTable", params("items")), R"({"ok":true})");
  // Closed: reads of the table name it.
  EXPECT_EQ(answer("count", params("items")), "notFound: This table is not open on the connection");

  ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  // The edit of row 2 is back with no new `page` request, but its history is not: undo is false.
  EXPECT_EQ(staged_work(answer("getChanges", params("items"))),
            R"([{"key":["2"],"values":["2","Pear","fruit"],"dirty":[1],"clashes":[]}] [] [] undo=false redo=false)");
}

// Far more stages sent at once than the session serves together: it stops
// reading while its requests are at their bound and reads on as each ends,
// so every request is answered once, none refused, and the socket serves
// the next request as before. Sent in bursts this client can always write
// whole before it reads (a client that sends without ever reading would
// stall on its own TCP buffers).
TEST_F(TableGridOverSocket, PipelinedStagesPastTheRequestBoundAreEachAnsweredOnce) {
  ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  ASSERT_EQ(answer("page", params("items", R"("offset":0,"limit":10)")).substr(0, 8), R"({"offset)");
  constexpr int bursts = 4;
  constexpr int per_burst = 100;
  constexpr int sent = bursts * per_burst;
  // Each request's id is this plus its index, so a reply with id 1,000,007 answers request 7.
  constexpr std::uint64_t first_id = 1'000'000;
  // Replies counted by id, so a second reply to one request shows as 2 and does not hide a missing
  // one.
  std::map<std::uint64_t, int> answered;
  int failures = 0;
  for (int burst = 0; burst < bursts; ++burst) {
    for (int i = burst * per_burst; i < (burst + 1) * per_burst; ++i) {
      // Keys cycle through the five rows: request 0 edits row 1 and request 4 edits row 5. The
      // last five, 395 to 399, therefore leave `v395` to `v399` on rows 1 to 5, provided the
      // requests take effect in the order sent.
      const std::string key = std::to_string(1 + i % 5);
      // Written straight to the socket so that a whole burst goes out before any reply is read.
      ws_.client().send_text(R"({"id":)" + std::to_string(first_id + i) + R"(,"method":"stageCell","params":)" +
                             params("items", R"("key":[")" + key + R"("],"column":"name","value":"v)" +
                                                 std::to_string(i) + R"(")") +
                             "}");
    }
    // The target grows with each burst, 100 and then 200 up to 400, because the map is kept across
    // bursts.
    while (answered.size() < static_cast<std::size_t>((burst + 1) * per_burst)) {
      const auto text = ws_.client().read_text();
      // Without this stop a closed socket would keep the loop waiting for replies that cannot
      // come.
      ASSERT_TRUE(text) << "the socket ended after " << answered.size() << " replies";
      auto parsed = vesk::base::json::parse(*text);
      ASSERT_TRUE(parsed && parsed->is_object()) << *text;
      const Value& id = member(*parsed, "id");
      if (!id.is_number()) continue;  // a push
      ++answered[std::stoull(vesk::base::json::to_string(id))];
      // A refused stage has no boolean `ok` in its result. It still counts as answered, so the
      // loop ends and the failures are reported together.
      if (!member(member(*parsed, "result"), "ok").is_bool()) ++failures;
    }
  }
  EXPECT_EQ(failures, 0);
  // With at least 400 different ids, a lowest of 1,000,000 and a highest of 1,000,399 leave no
  // gap: every request got a reply.
  EXPECT_EQ(answered.begin()->first, first_id);
  EXPECT_EQ(answered.rbegin()->first, first_id + sent - 1);
  for (const auto& [id, times] : answered) EXPECT_EQ(times, 1) << id;
  // The last value sent for each row is the one staged.
  EXPECT_EQ(staged_work(answer("getChanges", params("items"))),
            R"([{"key":["1"],"values":["1","v395","fruit"],"dirty":[1],"clashes":[]},)"
            R"({"key":["2"],"values":["2","v396","fruit"],"dirty":[1],"clashes":[]},)"
            R"({"key":["3"],"values":["3","v397","veg"],"dirty":[1],"clashes":[]},)"
            R"({"key":["4"],"values":["4","v398","veg"],"dirty":[1],"clashes":[]},)"
            R"({"key":["5"],"values":["5","v399","other"],"dirty":[1],"clashes":[]}] [] [] undo=true redo=false)");
}

}  // namespace
