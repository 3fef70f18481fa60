// The table grid's filter and layout methods over "/ws" on a SQLite file:
// typed conditions and chips turned into each other, the search bar's
// suggestions and steps, and the stored column layout.

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "e2e/shop_file_fixture.h"
#include "support/temp_dir.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::sqlite_draft;
using vesk::test::WsRequests;

// Both the fixture and the restart test below build on this table. Its column order, id, name,
// kind, gives the indices 0, 1 and 2 that setLayout and setWidths refer to.
constexpr const char* shop_sql =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, kind TEXT NOT NULL);"
    "INSERT INTO items VALUES (1,'apple','fruit'),(2,'leek','veg');";

// Each test finds the items table already open, so its requests need just params("items") and the
// members of the method under test.
class TableFilterOverSocket : public vesk::test::ShopFileOverSocket {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a table that did
  // not open.
  void SetUp() override {
    open_shop(shop_sql);
    ASSERT_FALSE(conn_.empty());
    // The 11 characters compared are the whole opening of the answer up to the colon; a refusal
    // would start with its error kind instead.
    ASSERT_EQ(answer("openTable", params("items")).substr(0, 11), R"({"columns":)");
  }
};

TEST_F(TableFilterOverSocket, ConditionsAndChipsTurnIntoEachOther) {
  // AND binds tighter than OR, and groups mirror that: the first text gives one group of two
  // conditions and a second group of one. Groups are joined by OR, the conditions inside one by
  // AND.
  const struct {
    const char* method;
    // Bare JSON members without braces, which params splices in after the table's own members.
    std::string more;
    // Either the whole result as JSON or the refusal as kind and message. Two details are fixed by
    // the whereToSql row: the empty third group leaves no trace in the SQL, and the value of a
    // number column is still written in quotes, as '1'.
    std::string expected;
  } rows[] = {
      {"parseWhere", R"("text":"kind = 'veg' AND id > 1 OR name <> 'pp'")",
       R"({"groups":[[{"column":"kind","op":"Is","value":"veg"},{"column":"id","op":"Gt","value":"1"}],)"
       R"([{"column":"name","op":"IsNot","value":"pp"}]]})"},
      {"parseWhere", R"("text":"kind = ")", "refused: Add a value after “=”, for example 'zaza%'."},
      {"whereToSql",
       R"("groups":[[{"column":"kind","op":"Is","value":"veg"}],[{"column":"id","op":"Gt","value":"1"}],[]])",
       R"({"sql":"\"kind\" = 'veg' OR \"id\" > '1'"})"},
      {"chipsToSql", R"("chips":[{"column":"kind","op":"Is","value":"it's"},{"column":"name","op":"IsNull"}])",
       R"({"sql":"\"kind\" = 'it''s' AND \"name\" IS NULL"})"},
      {"chipsToSql", R"("chips":[])", R"({"sql":""})"},
      {"sqlToChips", R"("sql":"kind = 'veg' AND id >= 2")",
       R"({"chips":[{"column":"kind","op":"Is","value":"veg"},{"column":"id","op":"Gte","value":"2"}]})"},
      {"sqlToChips", R"("sql":"kind = 'veg' OR id = 2")",
       "refused: This uses OR, which chips can\u2019t show. Keep it as SQL, or remove the OR to switch back."},
      {"sqlToChips", R"("sql":"kind = ")", "refused: Fix the condition first, then switch back."},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed members tell which row it
  // was.
  for (const auto& row : rows) EXPECT_EQ(answer(row.method, params("items", row.more)), row.expected) << row.more;
  // The text itself is a readable condition, so the answer is about the table that was never
  // opened.
  EXPECT_EQ(answer("parseWhere", params("notOpen", R"("text":"a = 1")")),
            "notFound: This table is not open on the connection");
}

TEST_F(TableFilterOverSocket, TheSearchBarSuggestsAndSteps) {
  EXPECT_EQ(answer("searchSuggest", params("items", R"("request":{"stage":"column","text":"NA"})")),
            R"({"items":[{"label":"name","hint":"text","pick":{"kind":"column","name":"name"}},)"
            "{\"label\":\"Any column has \u201cNA\u201d\",\"hint\":\"\",\"pick\":{\"kind\":\"any\",\"value\":\"NA\"}}]}");
  // 600 short values and one long one: the long one is dropped, the first
  // 500 short ones reach the bar.
  std::string values = R"("values":[")" + std::string(201, 'L') + '"';
  // Each value brings its own leading comma, since the long value has already opened the array.
  for (int i = 0; i < 600; ++i) values += R"(,"v)" + std::to_string(i) + '"';
  values += "]";
  const std::string offered =
      answer("searchSuggest", params("items", R"("request":{"stage":"value","text":"","column":"name","op":"Is"},)" + values));
  // v499 is the 500th short value. Had the long value taken one of the 500 places, the list would
  // have ended at v498.
  EXPECT_NE(offered.find(R"("label":"v499")"), std::string::npos);
  EXPECT_EQ(offered.find(R"("label":"v500")"), std::string::npos);
  // Looking for a fragment also catches a long value that was cut short instead of dropped.
  EXPECT_EQ(offered.find("LLL"), std::string::npos);

  // Three moves of the bar. Typing "id " picks the column and empties the text; picking "abc" for
  // a number column leaves the state as it was and gives an error; enter turns the typed 2 into a
  // chip and clears column and op. Only the last one changes the filter, so only it reports
  // changed and a group.
  const struct {
    std::string more;
    std::string expected;
  } steps[] = {
      {R"("state":{},"text":"","input":{"kind":"text","text":"id "})",
       R"({"state":{"chips":[],"column":"id","op":null,"editing":null},"text":"","error":null,"changed":false,)"
       R"("groups":[]})"},
      {R"("state":{"column":"id","op":"Gt"},"text":"","input":{"kind":"pick","pick":{"kind":"value","value":"abc"}})",
       R"({"state":{"chips":[],"column":"id","op":"Gt","editing":null},"text":"","error":"Use a number",)"
       R"("changed":false,"groups":[]})"},
      {R"("state":{"column":"id","op":"Gt"},"text":"2","input":{"kind":"enter","index":0})",
       R"({"state":{"chips":[{"column":"id","op":"Gt","value":"2"}],"column":null,"op":null,"editing":null},)"
       R"("text":"","error":null,"changed":true,"groups":[[{"column":"id","op":"Gt","value":"2"}]]})"},
  };
  for (const auto& step : steps) EXPECT_EQ(answer("searchStep", params("items", step.more)), step.expected) << step.more;
}

TEST_F(TableFilterOverSocket, TheColumnLayoutIsKept) {
  // The order lists column indices: 2 and 0 are kind and id, and the unlisted index 1, name,
  // becomes hidden.
  EXPECT_EQ(answer("setLayout", params("items", R"("order":[2,0],"frozen":1)")),
            R"({"order":["kind","id"],"hidden":["name"],"frozen":1})");
  // Widths go by column position, with null for name. They come back as decimals, so 80 reads
  // 80.0, and the 15 characters compared end right after it.
  const std::string widths = answer("setWidths", params("items", R"("widths":[80,null,200])"));
  EXPECT_EQ(widths.substr(0, 15), R"({"widths":[80.0)") << widths;
  const std::string view = answer("getView", params("items"));
  // Setting the widths after the layout must leave the layout alone, and the view must show both.
  EXPECT_NE(view.find(R"("layout":{"order":["kind","id"],"hidden":["name"],"frozen":1})"), std::string::npos) << view;
  EXPECT_NE(view.find(R"(200.0])"), std::string::npos) << view;

  // An open connection without that table and an unknown connection number are told apart by their
  // messages.
  EXPECT_EQ(answer("getView", params("notOpen")), "notFound: That table is not open");
  EXPECT_EQ(answer("getView", R"({"conn":99999,"schema":"main","name":"items"})"),
            "notFound: That connection is closed");
}

}  // namespace

namespace vesk::test {
namespace {

// The widths live in the state database, so a new server reads them back.
TEST(TableLayoutAcrossRestart, WidthsAndLayoutAreKept) {
  TempDir home;
  const std::filesystem::path data = home.path() / "data";
  // The file lies directly in home because the saved draft names it ~/shop.sqlite.
  vesk::test::RawDb(home.path() / "shop.sqlite").exec(shop_sql);
  // Opens the table on a fresh server of the same folders; gives its table
  // reference.
  const auto open_items = [&](WsRequests& ws, std::string& id) -> std::string {
    // The first call saves the connection and hands its id back through the reference. The second
    // call arrives with that id and skips the save, so it relies on what the first server stored.
    if (id.empty()) {
      auto saved = ws.ask("saveConnection", sqlite_draft("Shop", "~/shop.sqlite"));
      EXPECT_TRUE(saved.result) << saved.error;
      // ASSERT macros need a function returning void, so a failed step gives an empty string and
      // the caller asserts on it.
      if (!saved.result) return {};
      id = text_of(member(member(*saved.result, "connection"), "id"));
    }
    auto connected = ws.ask("connect", R"({"id":")" + id + R"("})");
    EXPECT_TRUE(connected.result) << connected.error;
    if (!connected.result) return {};
    // The closing brace is left off so that callers can append members of their own. The conn
    // number comes from this connect, which is why the reference is built again after the restart.
    const std::string table = R"({"conn":)" + text_of(member(*connected.result, "conn")) +
                              R"(,"schema":"main","name":"items")";
    EXPECT_TRUE(ws.ask("openTable", table + "}").result);
    return table;
  };

  std::string id;
  {
    UiServerProcess first(data, server_command(data), server_environment(home.path()));
    WsRequests ws(first.port());
    const std::string table = open_items(ws, id);
    ASSERT_FALSE(table.empty());
    ASSERT_TRUE(ws.ask("setWidths", table + R"(,"widths":[81,null,222]})").result);
    // All three indices are listed this time, so no column is hidden.
    ASSERT_TRUE(ws.ask("setLayout", table + R"(,"order":[2,0,1],"frozen":2})").result);
    // The first server has to be gone before the second starts, or the view would not prove that
    // the values were read from the data folder.
    ASSERT_EQ(first.stop().exit_code, 0);
  }
  UiServerProcess second(data, server_command(data), server_environment(home.path()));
  WsRequests ws(second.port());
  const std::string table = open_items(ws, id);
  ASSERT_FALSE(table.empty());
  auto view = ws.ask("getView", table + "}");
  ASSERT_TRUE(view.result) << view.error;
  const std::string text = text_of(*view.result);
  EXPECT_NE(text.find(R"("layout":{"order":["kind","id","name"],"hidden":[],"frozen":2})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("widths":[81.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(,222.0])"), std::string::npos) << text;
  second.stop();
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// The condition read on a PostgreSQL table and written back reads the same
// groups again (a prefix LIKE reads as "starts with").
TEST(TableFilterOnPostgres, ConditionsSurviveARoundTrip) {
  // Without an address the test is skipped, not failed.
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  auto url = boost::urls::parse_uri(address);
  ASSERT_TRUE(url);
  UiServerProcess server;
  WsRequests ws(server.port());
  // The address needs a path: substr(1) takes off its leading slash to get the database name and
  // would throw on an empty one. The password is not part of the spec; it is taken from the
  // address given with the save.
  const std::string spec = R"({"engine":"postgres","host":")" + std::string(url->host()) + R"(","port":)" +
                           std::string(url->port()) + R"(,"user":")" + std::string(url->user()) +
                           R"(","database":")" + std::string(url->path()).substr(1) +
                           R"(","ssl":"prefer","readOnly":false,"tls":{}})";
  auto saved = ws.ask("saveConnection", R"({"connection":{"name":"Pg","env":"dev","spec":)" + spec +
                                            R"(},"password":{"kind":"fromUrl","url":")" + std::string(address) +
                                            R"("}})");
  ASSERT_TRUE(saved.result) << saved.error;
  auto connected =
      ws.ask("connect", R"({"id":")" + text_of(member(member(*saved.result, "connection"), "id")) + R"("})");
  ASSERT_TRUE(connected.result) << connected.error;
  // A catalog table exists in any PostgreSQL database, so the test creates and drops nothing.
  const std::string table = R"({"conn":)" + text_of(member(*connected.result, "conn")) +
                            R"(,"schema":"pg_catalog","name":"pg_namespace")";
  auto opened = ws.ask("openTable", table + "}");
  ASSERT_TRUE(opened.result) << opened.error;

  // The doubled quote stands for one, so the value reads as it's. The text holds no double quote
  // or backslash and can go into the JSON request unescaped.
  const std::string condition = "nspname = 'it''s' AND nspname LIKE 'pg%' OR nspowner >= 10";
  auto parsed = ws.ask("parseWhere", table + R"(,"text":")" + condition + R"("})");
  ASSERT_TRUE(parsed.result) << parsed.error;
  const std::string groups = text_of(member(*parsed.result, "groups"));
  EXPECT_EQ(groups,
            R"([[{"column":"nspname","op":"Is","value":"it's"},{"column":"nspname","op":"Starts","value":"pg"}],)"
            R"([{"column":"nspowner","op":"Gte","value":"10"}]])");
  auto written = ws.ask("whereToSql", table + R"(,"groups":)" + groups + "}");
  ASSERT_TRUE(written.result) << written.error;
  const std::string sql = text_of(member(*written.result, "sql"));
  // The written SQL may quote column names with double quotes, so it is turned into a JSON string
  // first.
  auto reread = ws.ask("parseWhere", table + R"(,"text":)" + base::json::to_string(base::json::Value(sql)) + "}");
  ASSERT_TRUE(reread.result) << reread.error << " " << sql;
  // Groups are compared, not SQL text, because the writer may spell the same condition
  // differently.
  EXPECT_EQ(text_of(member(*reread.result, "groups")), groups) << sql;
  server.stop();
}

}  // namespace
}  // namespace vesk::test
