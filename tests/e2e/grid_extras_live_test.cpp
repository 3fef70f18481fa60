// The grid's clipboard and reference methods over "/ws" on the PostgreSQL
// test server, on a table with a two-column key: rows that are not loaded
// copied by key, a row deleted by another session meanwhile, a cut cell
// copied whole, copied rows pasted into a second table and saved, pastes
// into an edited query result that forbids them, and the links of a table
// with more foreign keys than one reply lists.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/process.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

// Counts newlines plus one, so text without a final newline gives its true number of lines, and
// empty text gives 0. A trailing newline would count as one more line.
std::size_t count_lines(std::string_view text) {
  return text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Each test gets its own object of this fixture, and with it a server process, a socket client and
// freshly made tables. The helpers build JSON requests as text and compare replies as text, while
// run() goes around the server straight to the database, both to change rows behind its back and
// to check what was really stored.
class GridExtrasLive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("VESK_TEST_PG");
    if (!address) {
      // Without a server address the tests are skipped, except where CI is exactly "true": there a
      // missing address is a failure, so the suite cannot pass there unrun. Both macros return
      // from SetUp.
      const char* ci = std::getenv("CI");
      if (ci && std::string_view(ci) == "true") FAIL() << "VESK_TEST_PG is not set";
      GTEST_SKIP() << "VESK_TEST_PG is not set";
    }
    address_ = address;
    auto url = boost::urls::parse_uri(address_);
    ASSERT_TRUE(url);
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the names, which is why the script below drops the tables first.
    table_ = "vt_clip_" + std::to_string(::getpid());
    copy_ = table_ + "_copy";
    // 250 rows keyed (i, 'k'), and one whose note is too long for a page.
    const std::string columns = " (a INT NOT NULL, b VARCHAR(10) NOT NULL, note TEXT, qty INT NOT NULL DEFAULT 0, "
                                "PRIMARY KEY (a, b));";
    run("DROP TABLE IF EXISTS " + table_ + ", " + copy_ + ";CREATE TABLE " + table_ + columns + "CREATE TABLE " +
        copy_ + columns + "INSERT INTO " + table_ +
        " SELECT i, 'k', 'note ' || i, i FROM generate_series(1, 250) i;INSERT INTO " + table_ +
        " VALUES (0, 'long', repeat('ab', 3000), 0);");
    // The values go into the JSON unescaped and the port as a bare number, so the address has to
    // name a port and a database. The path begins with a slash, which substr(1) removes: "/app"
    // becomes "app".
    const std::string spec = R"({"engine":"postgres","host":")" + std::string(url->host()) + R"(","port":)" +
                             std::string(url->port()) + R"(,"user":")" + std::string(url->user()) +
                             R"(","database":")" + std::string(url->path()).substr(1) +
                             R"(","ssl":"prefer","readOnly":false,"tls":{}})";
    auto saved = ws_.ask("saveConnection", R"({"connection":{"name":"Live","env":"dev","spec":)" + spec +
                                               R"(},"password":{"kind":"fromUrl","url":")" + address_ + R"("}})");
    ASSERT_TRUE(saved.result) << saved.error;
    id_ = text_of(member(member(*saved.result, "connection"), "id"));
    auto connected = ws_.ask("connect", R"({"id":")" + id_ + R"("})");
    ASSERT_TRUE(connected.result) << connected.error;
    conn_ = text_of(member(*connected.result, "conn"));
    // Both tables are opened up front, as the tests also stage, paste and save on them by name.
    for (const std::string& name : {table_, copy_}) ASSERT_EQ(ws_.outcome("openTable", params(name)), "ok");
    // Only the first 20 rows are loaded.
    ASSERT_EQ(ws_.outcome("page", params(table_, R"("offset":0,"limit":20)")), "ok");
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp. An empty name means SetUp ended before
    // it created tables, so there is nothing to drop. The _c and _p tables exist in one test only,
    // hence IF EXISTS.
    if (!table_.empty()) {
      run("DROP TABLE IF EXISTS " + table_ + "_c, " + table_ + "_p, " + table_ + ", " + copy_ + ";");
    }
    server_.stop();
  }

  // The SQL goes to psql on standard input. A failure is recorded without ending the test, and
  // whatever was printed is still returned.
  std::string run(const std::string& sql) const {
    vesk::test::ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}};
    options.input = sql;
    // With -A and -t a row is printed as bare values joined by "|", with no header or row count,
    // and -X keeps a personal psqlrc from changing that. ON_ERROR_STOP makes a failed statement
    // end psql with a nonzero code; otherwise it would carry on and exit 0.
    const auto done =
        vesk::test::run_process({"/usr/bin/psql", address_, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"}, options);
    EXPECT_EQ(done.exit_code, 0) << sql << "\n" << done.err;
    return done.out;
  }
  // Builds the request object that names a table. The second argument holds further members
  // without braces or a leading comma, such as "offset":0,"limit":20.
  std::string params(const std::string& name, std::string_view more = {}) const {
    std::string text = R"({"conn":)" + conn_ + R"(,"schema":"public","name":")" + name + '"';
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
  }
  // Gives the result as text, or the error text when the request failed, so a refusal shows up in
  // the caller's comparison.
  std::string answer(std::string_view method, const std::string& request) {
    auto reply = ws_.ask(method, request);
    return reply.result ? text_of(*reply.result) : reply.error;
  }
  std::string copied(const std::string& request) {
    auto reply = ws_.ask("copyRows", request);
    EXPECT_TRUE(reply.result) << reply.error;
    return reply.result ? text_of(member(*reply.result, "text")) : std::string();
  }
  // Both ends are included: keys(1, 2) gives [["1","k"],["2","k"]]. Key values are sent as strings
  // even for the integer column.
  static std::string keys(int from, int to) {
    std::string text = "[";
    for (int i = from; i <= to; ++i) text += (i > from ? "," : "") + std::string(R"([")") + std::to_string(i) + R"(","k"])";
    return text + "]";
  }

  std::string address_;
  // Must stay declared before ws_, whose initializer asks it for the port; members are built in
  // declaration order.
  UiServerProcess server_;
  WsRequests ws_{server_.port()};
  std::string id_;
  // Kept as JSON text and pasted into requests without quotes, unlike id_.
  std::string conn_;
  std::string table_;
  std::string copy_;
};

TEST_F(GridExtrasLive, RowsNotLoadedAreReadByKeyAndPasteIntoAnotherTable) {
  const std::string text = copied(params(table_, R"("keys":)" + keys(1, 250) + R"(,"format":"tsv")"));
  // One header line and 250 rows. At most 20 of them were loaded by SetUp, so the others have to
  // be fetched by key.
  ASSERT_EQ(count_lines(text), 251u);
  EXPECT_TRUE(text.starts_with("a,b,note,qty\n1,k,note 1,1\n")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("\n250,k,note 250,250")) << text.substr(text.size() - 40);

  // A staged value is copied as staged; a column given twice once.
  ASSERT_TRUE(answer("stageCell", params(table_, R"("key":["2","k"],"column":"note","value":"staged")"))
                  .starts_with(R"({"ok":true)"));
  // Columns are numbered from 0, so 2 is note and 0 is a. They come out in the order asked for,
  // and a key given twice yields its row twice.
  EXPECT_EQ(copied(params(table_, R"("keys":[["2","k"],["240","k"],["2","k"]],"cols":[2,2,0],"format":"csv")")),
            "note,a\nstaged,2\nnote 240,240\nstaged,2");

  // The text holds newlines, so the JSON writer has to quote and escape it.
  const std::string pasted = answer("pasteRows", params(copy_, R"("text":)" + vesk::base::json::to_string(
                                                                     vesk::base::json::Value(text))));
  ASSERT_NE(pasted.find(R"("inserts":[)"), std::string::npos) << pasted.substr(0, 200);
  const std::string saved = answer("save", params(copy_));
  EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":0,"inserted":250,"deleted":0})")) << saved.substr(0, 200);
  // The sum of 1 to 250 is 31375. The largest note is by text order, where "note 99" comes after
  // "note 250"; "staged" would sort later still, but the text was copied before that value was
  // staged.
  EXPECT_EQ(run("SELECT count(*), sum(qty), max(note) FROM " + copy_ + ";"), "250|31375|note 99\n");
}

TEST_F(GridExtrasLive, ARowDeletedByAnotherSessionIsNamedAndACutCellCopiesWhole) {
  run("DELETE FROM " + table_ + " WHERE a = 200;");
  // One missing row among the 21 asked for refuses the whole copy, and the message gives its full
  // key.
  EXPECT_EQ(ws_.outcome("copyRows", params(table_, R"("keys":)" + keys(190, 210) + R"(,"format":"tsv")")),
            "notFound: The row 200, k is no longer in the table, so it cannot be copied");
  // A loaded row is copied from memory even when the database lost it.
  run("DELETE FROM " + table_ + " WHERE a = 3;");
  EXPECT_EQ(copied(params(table_, R"("keys":[["3","k"]],"cols":[2],"format":"tsv")")), "note\nnote 3");
  EXPECT_EQ(ws_.outcome("copyRows", params(table_, R"("keys":[["1"]],"format":"tsv")")),
            "other: The row key does not match the table's key");
  // The table has four columns, so 3 is the last valid index and 4 is the first one past it.
  EXPECT_EQ(ws_.outcome("copyRows", params(table_, R"("keys":[["1","k"]],"cols":[4],"format":"tsv")")),
            "notFound: Column 4 does not exist");

  // Sorting by a puts row 0, the one with the 6000-character note, first, so a limit of 1 is
  // enough to fetch it.
  const std::string page = answer("page", params(table_, R"("offset":0,"limit":1,"view":1,"generation":9,)"
                                                         R"("query":{"sort":{"column":"a","dir":"Asc"}})"));
  std::string whole;
  for (int i = 0; i < 3000; ++i) whole += "ab";
  ASSERT_NE(page.find(R"(["0","long",)"), std::string::npos) << page.substr(0, 300);
  EXPECT_EQ(page.find(whole), std::string::npos);
  auto cell = ws_.ask("copyCell", params(table_, R"("key":["0","long"],"column":"note")"));
  ASSERT_TRUE(cell.result) << cell.error;
  EXPECT_EQ(text_of(member(*cell.result, "text")), whole);
  // A copied row holds the cut value whole, read again as copyCell reads it.
  EXPECT_EQ(copied(params(table_, R"("keys":[["0","long"]],"cols":[2],"format":"tsv")")), "note\n" + whole);
}

TEST_F(GridExtrasLive, PastesIntoAnEditedResultKeepItsRefusals) {
  const std::string tab = R"({"conn":)" + conn_ + R"(,"tab":1})";
  auto started = ws_.ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":1,"sql":"SELECT a, b, note, qty + 1 AS more FROM )" +
                                         table_ + R"( WHERE a < 3 ORDER BY a","scope":"current","atomic":false})");
  ASSERT_TRUE(started.result) << started.error;
  const std::string job = text_of(member(*started.result, "jobId"));
  std::string state;
  // The query runs as a job, so its state is polled until it reports settled. The attempt limit
  // turns a job that never settles into a failure instead of a hang.
  for (int attempt = 0; attempt < 2000 && state.find(R"("settled":true)") == std::string::npos; ++attempt) {
    state = answer("runState", tab);
  }
  ASSERT_NE(state.find(R"("settled":true)"), std::string::npos) << state;
  const std::string ref = R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + job + R"(,"index":0})";
  auto described = ws_.ask("resultEdit", ref);
  ASSERT_TRUE(described.result) << described.error;
  // Left without its closing brace so that each request below can add its own members. The schema
  // and name are written back as JSON, which keeps their quotes.
  const std::string result_table = R"({"conn":)" + conn_ + R"(,"schema":)" +
                                   vesk::base::json::to_string(member(*described.result, "schema")) + R"(,"name":)" +
                                   vesk::base::json::to_string(member(*described.result, "name"));
  ASSERT_EQ(ws_.outcome("resultRows", R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + job +
                                          R"(,"index":0,"offset":0,"limit":10})"),
            "ok");

  EXPECT_EQ(ws_.outcome("pasteRows", result_table + R"(,"text":"7,k,n,1"})"),
            "refused: Rows can only be added to a result that has no computed columns");
  // The anchor starts at note, so "x" falls on note and "5" on the computed column more, which the
  // refusal names.
  const std::string refused = ws_.outcome(
      "pasteCells", result_table + R"(,"text":"x,5","anchor":{"rowKeys":[["1","k"]],"col":2,"rows":1,"cols":2}})");
  EXPECT_TRUE(refused.starts_with("refused: Row 1, more: ")) << refused;
  // The width is the largest unsigned 64-bit number. Added to column 2 it would wrap round to 1
  // and look as if it fitted, yet the paste has to be refused.
  EXPECT_EQ(ws_.outcome("pasteCells", result_table + R"(,"text":"x","anchor":{"rowKeys":[["1","k"]],"col":2,)"
                                                     R"("rows":1,"cols":18446744073709551615}})"),
            "refused: There are more values than columns to the right");
  ASSERT_EQ(ws_.outcome("pasteCells", result_table + R"(,"text":"via paste","anchor":{"rowKeys":[["1","k"]],"col":2}})"),
            "ok");
  EXPECT_TRUE(answer("save", result_table + "}").starts_with(R"({"applied":{"updated":1,)"));
  EXPECT_EQ(run("SELECT note FROM " + table_ + " WHERE a = 1;"), "via paste\n");
}

TEST_F(GridExtrasLive, AHundredAndFiftyForeignKeysListAHundredAndSayTruncated) {
  const std::string parent = table_ + "_p";
  const std::string child = table_ + "_c";
  std::string sql = "DROP TABLE IF EXISTS " + child + ", " + parent + ";CREATE TABLE " + parent +
                    " (id INT PRIMARY KEY);INSERT INTO " + parent + " VALUES (1);CREATE TABLE " + child +
                    " (id INT PRIMARY KEY";
  // The columns r0 to r149 all reference the same parent table, which gives 150 separate links.
  for (int i = 0; i < 150; ++i) sql += ", r" + std::to_string(i) + " INT REFERENCES " + parent + "(id)";
  sql += ");INSERT INTO " + child + " (id, r0) VALUES (1, 1);";
  run(sql);
  // The links look the other table up in the connection's table list.
  ASSERT_EQ(ws_.outcome("refreshTables", R"({"id":")" + id_ + R"("})"), "ok");
  ASSERT_EQ(ws_.outcome("openTable", params(child)), "ok");
  // One value for each of the 151 columns: id, r0 and then 149 nulls.
  std::string row = R"(["1","1")";
  for (int i = 1; i < 150; ++i) row += ",null";
  row += "]";
  auto reply = ws_.ask("tableReferences", params(child, R"("row":)" + row));
  ASSERT_TRUE(reply.result) << reply.error;
  EXPECT_EQ(text_of(member(*reply.result, "truncated")), "true");
  const auto& links = member(*reply.result, "links").as_array();
  ASSERT_EQ(links.size(), 100u);
  // The link of r0 leads to the parent's row; the others have no value.
  std::size_t followed = 0;
  for (const auto& link : links) {
    EXPECT_EQ(text_of(member(link, "direction")), "outgoing");
    EXPECT_EQ(text_of(member(link, "otherLabel")), parent);
    if (text_of(member(link, "columns")) == R"(["r0"])") {
      ++followed;
      EXPECT_EQ(text_of(member(link, "target")),
                R"({"schema":"public","name":")" + parent + R"(","filters":[{"column":"id","op":"KeyEquals","value":"1"}]})");
    } else {
      EXPECT_TRUE(text_of(member(link, "reason")).ends_with(" is empty on this row, so it points to no row."));
    }
  }
  // Which 100 of the 150 links are listed is left open, so r0 may be absent; it must not appear
  // twice.
  EXPECT_LE(followed, 1u);
}

}  // namespace
