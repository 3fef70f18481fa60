// Find in database over "/ws" on a SQLite file: a search started, its
// events followed to the end, its kept state read back, and the refusals
// of the three methods.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "e2e/shop_file_fixture.h"
#include "support/ws_client.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;

// Drives a search through two sockets: the fixture's own sends requests and reads answers, while a
// second one, opened beforehand, collects the pushed events. The id that searchStart returns ties
// these together, since it names the event scope and is the key for reading the state back. Tests
// wait for the end event before they read the state, so they see a finished search. With "apple",
// the tables below give one matching row in items, none in notes and two in tags.
constexpr const char* shop_sql =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, kind TEXT NOT NULL);"
    "INSERT INTO items VALUES (1,'Apple pie','fruit'),(2,'leek','veg');"
    "CREATE TABLE notes(body TEXT);"
    "INSERT INTO notes VALUES ('nothing here');"
    "CREATE TABLE tags(tag TEXT);"
    "INSERT INTO tags VALUES ('apple'),('APPLE');";

class SearchOverSocket : public vesk::test::ShopFileOverSocket {
 protected:
  void SetUp() override {
    open_shop(shop_sql);
    // The tests splice conn_ unquoted into their JSON, so an empty one would break each request; a
    // fatal failure here keeps the test body from running.
    ASSERT_FALSE(conn_.empty());
  }

  // A second socket, subscribed to the pushes once it has answered.
  std::unique_ptr<vesk::test::WsClient> watcher() {
    auto client = std::make_unique<vesk::test::WsClient>(server_.port(),
                                                         "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
    // Even an unknown method gets a reply carrying the request's id, which is all the wait below
    // needs; frames that start differently are skipped.
    client->send_text(R"({"id":1,"method":"noSuchMethod"})");
    while (auto text = client->read_text()) {
      if (text->starts_with(R"({"id":)")) break;
    }
    return client;
  }

  // The search's events on its own scope, up to its end.
  static std::vector<std::string> events_to_end(vesk::test::WsClient& client, const std::string& search_id) {
    std::vector<std::string> seen;
    // The empty check comes first because back() needs an element.
    while (seen.empty() || seen.back() != "search.ended") {
      auto text = client.read_text();
      // If reading gives nothing more, the partial list is returned, so callers must check that it
      // holds what they need.
      if (!text) break;
      auto frame = vesk::base::json::parse(*text);
      if (!frame || text_of(member(*frame, "scope")) != "search/" + search_id) continue;
      seen.push_back(text_of(member(*frame, "event")));
    }
    return seen;
  }

};

TEST_F(SearchOverSocket, ASearchRunsToItsEndAndIsKept) {
  // The watcher must exist before searchStart, or the first events could be missed.
  auto events = watcher();
  const std::string started = answer("searchStart", R"({"conn":)" + conn_ + R"(,"text":"  apple ","includeViews":false})");
  auto ids = vesk::base::json::parse(started);
  ASSERT_TRUE(ids) << started;
  const std::string search_id = text_of(member(*ids, "searchId"));
  EXPECT_EQ(text_of(member(*ids, "jobId")), search_id);

  const std::vector<std::string> seen = events_to_end(*events, search_id);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "search.started");
  // Hits count tables, not rows: three rows match, but both tag rows share one hit.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "search.hit"), 2);

  const std::string state = answer("searchState", R"({"conn":)" + conn_ + R"(,"searchId":)" + search_id + "}");
  auto kept = vesk::base::json::parse(state);
  ASSERT_TRUE(kept) << state;
  // The blanks around "  apple " are trimmed before the text is kept.
  EXPECT_EQ(text_of(member(*kept, "text")), "apple");
  EXPECT_EQ(text_of(member(*kept, "current")), "null");
  EXPECT_EQ(text_of(member(*kept, "failedWords")), "null");
  const auto& ended = member(*kept, "ended");
  EXPECT_EQ(text_of(member(ended, "outcome")), "completed");
  EXPECT_EQ(text_of(member(ended, "words")), "Found in 2 tables, 3 tables searched.");
  // Lower-case "apple" finds "Apple pie", the leek row is left out, and the integer id comes back
  // as a string.
  EXPECT_NE(state.find(R"("rows":[["1","Apple pie","fruit"]])"), std::string::npos) << state;
  // Column positions count from zero: id is 0, name is 1.
  EXPECT_NE(state.find(R"("matchedColumns":[1])"), std::string::npos) << state;

  // A search is kept under its connection, so a valid search id with another connection's number
  // gets the same answer as an unknown search.
  EXPECT_EQ(answer("searchState", R"({"conn":)" + std::to_string(std::stoull(conn_) + 1) + R"(,"searchId":)" +
                                      search_id + "}"),
            "notFound: That search is no longer kept. Search again.");
  // An ended search can't be cancelled any more; the reply is a plain result, not an error.
  EXPECT_EQ(answer("searchCancel", R"({"jobId":)" + search_id + "}"), R"({"known":false})");
}

// Twenty-one tables match; the search stops at twenty.
TEST_F(SearchOverSocket, TheSearchStopsAtTwentyTablesWithMatches) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server_.home() / "shop.sqlite").c_str(), &db), SQLITE_OK);
    std::string sql;
    for (int i = 0; i < 21; ++i) {
      // Starting at 100 gives names of equal width, m100 to m120.
      const std::string name = "m" + std::to_string(100 + i);
      sql += "CREATE TABLE " + name + "(v TEXT); INSERT INTO " + name + " VALUES ('needle');";
    }
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto events = watcher();
  // No maxTables is sent, so this checks the default limit of 20.
  auto started = ws_.ask("searchStart", R"({"conn":)" + conn_ + R"(,"text":"needle","includeViews":false})");
  ASSERT_TRUE(started.result) << started.error;
  const std::string search_id = text_of(member(*started.result, "searchId"));
  ASSERT_EQ(events_to_end(*events, search_id).back(), "search.ended");
  const std::string state = answer("searchState", R"({"conn":)" + conn_ + R"(,"searchId":)" + search_id + "}");
  auto kept = vesk::base::json::parse(state);
  ASSERT_TRUE(kept) << state;
  // The nested object is taken as text and parsed again, so failures can print it whole.
  const std::string ended = text_of(member(*kept, "ended"));
  auto end = vesk::base::json::parse(ended);
  ASSERT_TRUE(end);
  EXPECT_EQ(text_of(member(*end, "capped")), "true") << ended;
  EXPECT_EQ(text_of(member(*end, "tablesMatched")), "20") << ended;
  EXPECT_EQ(text_of(member(*end, "words")),
            "Found in 20 tables. Stopped at 20 tables with matches; narrow the search to see the rest.");
}

TEST_F(SearchOverSocket, RefusalsComeBeforeAnyWork) {
  // Left without its closing brace, so each use adds its remaining members.
  const std::string conn = R"({"conn":)" + conn_;
  // The limits are tried just outside their edges: 1001 characters against 1000, and 0 and 101
  // tables against 1 to 100. Text made of blanks counts as empty.
  const struct {
    std::string params;
    std::string expected;
  } rows[] = {
      {conn + R"(,"text":"   ","includeViews":false})", "refused: Type something to search for"},
      {conn + R"(,"text":")" + std::string(1001, 'a') + R"(","includeViews":false})",
       "refused: The search text can be at most 1000 characters"},
      {conn + R"(,"text":"a","includeViews":false,"maxTables":0})", "refused: Stop after between 1 and 100 tables"},
      {conn + R"(,"text":"a","includeViews":false,"maxTables":101})", "refused: Stop after between 1 and 100 tables"},
      {R"({"conn":99999,"text":"a","includeViews":false})", "lost: Connect first, then search."},
  };
  for (const auto& row : rows) EXPECT_EQ(answer("searchStart", row.params), row.expected) << row.params;
  EXPECT_EQ(answer("searchState", conn + R"(,"searchId":424242})"),
            "notFound: That search is no longer kept. Search again.");
  EXPECT_EQ(answer("searchCancel", R"({"jobId":424242})"), R"({"known":false})");
}

}  // namespace
