// Find in database over "/ws" on PostgreSQL and MariaDB, each in a database
// of its own: the summary words for no, one and several tables with
// matches, the stop at twenty tables, and a second search that stops the
// first while that one waits on a table another session holds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "e2e/live_sql_server.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/process.h"
#include "support/ws_client.h"

namespace {

using vesk::test::ChildProcess;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::SqlServer;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

// Searches run over two sockets: `ws_` carries the requests, while `events_` listens for the end
// events. A test passes the id from `start` to `ended`, which waits for that search's end event
// and then asks for the kept record, and `field` picks single values out of it. `SetUp` gives each
// process a database of its own and opens the listening socket before any search starts, so that
// no end event comes too early to be seen.
class SearchLive : public ::testing::TestWithParam<SqlServer> {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(GetParam());
    // Returning here leaves `db_` empty, which tells `TearDown` that there is no database to drop.
    if (!live) return;
    live_ = *live;
    db_ = "vt_find_" + std::to_string(::getpid());
    tag_ = " x" + std::to_string(::getpid());
    live_.run("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + ";");
    // "Apple" in items and "apple" in tags differ in case, so the two tables expected for "apple"
    // also show that case is ignored. The notes table matches nothing but still counts as
    // searched.
    live_.run("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40), kind VARCHAR(10) NOT NULL);"
              "INSERT INTO items VALUES (1, 'Apple" + tag_ + "', 'fruit'), (2, 'leek" + tag_ + "', 'veg');"
              "CREATE TABLE notes (body VARCHAR(40));"
              "INSERT INTO notes VALUES ('nothing here');"
              "CREATE TABLE tags (tag VARCHAR(40));"
              "INSERT INTO tags VALUES ('apple" + tag_ + "'), ('pear');",
              db_);
    const std::string spec = R"({"engine":")" + live_.engine_word() + R"(","host":")" + live_.host + R"(","port":)" + live_.port +
                             R"(,"user":")" + live_.user + R"(","database":")" + db_ +
                             R"(","ssl":"prefer","readOnly":false,"tls":{}})";
    auto saved = ws_.ask("saveConnection", R"({"connection":{"name":"Find","env":"dev","spec":)" + spec +
                                               R"(},"password":{"kind":"set","value":")" + live_.password + R"("}})");
    ASSERT_TRUE(saved.result) << saved.error;
    const std::string id = text_of(member(member(*saved.result, "connection"), "id"));
    auto connected = ws_.ask("connect", R"({"id":")" + id + R"("})");
    ASSERT_TRUE(connected.result) << connected.error;
    conn_ = text_of(member(*connected.result, "conn"));
    events_ = std::make_unique<vesk::test::WsClient>(server_.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
    // The reply to this request shows that the server is serving the socket; the loop drops
    // whatever frames come before it.
    events_->send_text(R"({"id":1,"method":"noSuchMethod"})");
    while (auto text = events_->read_text()) {
      if (text->starts_with(R"({"id":)")) break;
    }
  }
  void TearDown() override {
    // The server stops before the drop because PostgreSQL refuses to drop a database that still
    // has sessions in it.
    events_.reset();
    server_.stop();
    if (!db_.empty()) live_.run("DROP DATABASE IF EXISTS " + db_ + ";");
  }

  // The text goes into the JSON unescaped, so it must hold no quotes or backslashes. A refused
  // start fails the test and gives an empty id.
  std::string start(std::string_view text) {
    auto started = ws_.ask("searchStart", R"({"conn":)" + conn_ + R"(,"text":")" + std::string(text) +
                                              R"(","includeViews":false})");
    EXPECT_TRUE(started.result) << started.error;
    return started.result ? text_of(member(*started.result, "searchId")) : std::string();
  }
  // Waits for the search's end event; then its kept end record.
  std::string ended(const std::string& search_id) {
    // Frames passed over here are gone for good, so with two searches running, the one that ends
    // first must be awaited first.
    for (;;) {
      auto text = events_->read_text();
      if (!text) {
        ADD_FAILURE() << "no end for search " << search_id;
        return {};
      }
      auto frame = vesk::base::json::parse(*text);
      if (frame && text_of(member(*frame, "scope")) == "search/" + search_id &&
          text_of(member(*frame, "event")) == "search.ended") {
        break;
      }
    }
    auto state = ws_.ask("searchState", R"({"conn":)" + conn_ + R"(,"searchId":)" + search_id + "}");
    EXPECT_TRUE(state.result) << state.error;
    return state.result ? text_of(member(*state.result, "ended")) : std::string();
  }
  // A record that does not parse is returned whole, so the failed comparison shows it.
  static std::string field(const std::string& record, std::string_view key) {
    auto parsed = vesk::base::json::parse(record);
    return parsed ? text_of(member(*parsed, key)) : record;
  }

  LiveSqlServer live_;
  // `ws_` takes its port from `server_` while the fixture is being built, so `server_` must stay
  // declared above it.
  UiServerProcess server_;
  WsRequests ws_{server_.port()};
  std::unique_ptr<vesk::test::WsClient> events_;
  std::string db_;
  std::string conn_;
  // Ends every text searched for and stored, so that tables of other
  // databases never match: MariaDB searches every database it shows.
  std::string tag_;
};

// The summary words with the count of tables searched that the search
// reports: on MariaDB it takes in the other databases of the server too.
std::string with_searched(const std::string& found, const std::string& end) {
  // The count comes from the same record as the words, so this checks only that the two agree:
  // "Found in 1 table" with 3 searched gives "Found in 1 table, 3 tables searched."
  auto parsed = vesk::base::json::parse(end);
  if (!parsed) return end;
  const std::string searched = text_of(member(*parsed, "tablesSearched"));
  return found + ", " + searched + " tables searched.";
}

TEST_P(SearchLive, TheSummarySaysWhereTheTextWasFound) {
  const struct {
    std::string text;
    std::string found;
  } rows[] = {
      {"zucchini" + tag_, "No matches for \u201czucchini" + tag_ + "\u201d"},
      {"leek" + tag_, "Found in 1 table"},
      {"apple" + tag_, "Found in 2 tables"},
  };
  // Each search is awaited before the next starts, since a new one would stop it.
  for (const auto& row : rows) {
    const std::string end = ended(start(row.text));
    EXPECT_EQ(field(end, "outcome"), "completed") << end;
    EXPECT_EQ(field(end, "words"), with_searched(row.found, end)) << end;
    EXPECT_GE(std::stoi(field(end, "tablesSearched")), 3) << end;
    // A PostgreSQL connection sees one database, here just items, notes and tags.
    if (live_.postgres()) { EXPECT_EQ(field(end, "tablesSearched"), "3") << end; }
  }
}

TEST_P(SearchLive, TheSearchStopsAtTwentyTablesWithMatches) {
  std::string sql;
  // Twenty-one matching tables, m100 to m120, are one more than the limit, so a search that did
  // not stop would report 21.
  for (int i = 0; i < 21; ++i) {
    const std::string name = "m" + std::to_string(100 + i);
    sql += "CREATE TABLE " + name + " (v VARCHAR(40)); INSERT INTO " + name + " VALUES ('needle" + tag_ + "');";
  }
  live_.run(sql, db_);
  const std::string end = ended(start("needle" + tag_));
  EXPECT_EQ(field(end, "capped"), "true") << end;
  EXPECT_EQ(field(end, "tablesMatched"), "20") << end;
  EXPECT_EQ(field(end, "words"), "Found in 20 tables. Stopped at 20 tables with matches; narrow the search to see the rest.");
}

TEST_P(SearchLive, ASecondSearchStopsTheFirst) {
  // Every table but the held one is read; the first search waits on it.
  ChildProcess holder(live_.client(db_), live_.options());
  // Both locks keep out plain reads too. The word "held" is printed only after the lock statement
  // returns, so reading it proves the lock is taken.
  holder.write_input(live_.postgres() ? "BEGIN;\nLOCK TABLE tags IN ACCESS EXCLUSIVE MODE;\nSELECT 'held';\n"
                                      : "LOCK TABLES tags WRITE;\nSELECT 'held';\n");
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
  const std::string first = start("apple" + tag_);
  const std::string waiting =
      live_.postgres()
          ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = '" + db_ + "';"
          : "SELECT count(*) FROM information_schema.processlist WHERE db = '" + db_ +
                "' AND state LIKE 'Waiting for table%' AND id <> CONNECTION_ID();";
  bool reached = false;
  // The second search must not start until the first is blocked; otherwise the first could
  // complete and there would be nothing to cancel.
  for (int attempt = 0; attempt < 600 && !reached; ++attempt) reached = live_.run(waiting, db_) != "0\n";
  ASSERT_TRUE(reached) << "the first search never reached the held table";

  const std::string second = start("leek" + tag_);
  // The table is still locked here, so the first search ends by being cancelled, not by reading
  // on. The second needs the same table and cannot end yet, so its end event is not lost in this
  // wait.
  const std::string stopped = ended(first);
  EXPECT_EQ(field(stopped, "outcome"), "cancelled") << stopped;
  // Only now can the second search read tags and finish.
  holder.write_input(live_.postgres() ? "ROLLBACK;\n" : "UNLOCK TABLES;\n");
  holder.wait();
  const std::string end = ended(second);
  EXPECT_EQ(field(end, "words"), with_searched("Found in 1 table", end)) << end;
}

INSTANTIATE_TEST_SUITE_P(Servers, SearchLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

}  // namespace
