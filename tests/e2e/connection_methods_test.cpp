// The connection list, saving and connecting through the real server's
// "/ws": a SQLite file under the server's home, and the PostgreSQL test
// server when its address is given.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/url/parse.hpp>
#include <cstdlib>
#include <filesystem>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/socket_session.h"
#include "e2e/ws_requests.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;
using vesk::test::sqlite_draft;

// Adds one helper to the socket fixture, so that a test can compare a whole reply, success or
// refusal, with a single string. The tests assume they start with no saved connections: two of
// them expect an empty list before anything has been saved.
class ConnectionMethodsOverSocket : public vesk::test::SocketServerTest {
 protected:
  // "kind: message" of the reply's error, or "ok".
  std::string outcome(const Value& reply) {
    // A null here means the reply has no "error" member, which is what the helper counts as
    // success.
    const Value* error = member(&reply, "error");
    if (!error) return "ok";
    // Both parts are JSON text and keep their quotes, so a refusal reads "refused": "The name ..."
    // with the quotes included. Expected strings have to escape them.
    return json_text(member(error, "kind")) + ": " + json_text(member(error, "message"));
  }
};

// Returns void because gtest's ASSERT macros can only be used in functions that return nothing. A
// failed ASSERT leaves this helper, not the test that called it.
void make_shop_file(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // One sqlite3_exec call runs both statements. The two tables are what the later check of
  // "tableCount" against 2 counts, so adding a table here means changing that number too.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT); CREATE TABLE orders(id INTEGER)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(ConnectionMethodsOverSocket, ListsSavesAndConnectsAnSqliteFile) {
  // The result is compared as whole text, so an extra member beside "items" would fail the check
  // as well.
  Value empty = ask("listConnections");
  EXPECT_EQ(json_text(member(&empty, "result")), R"({"items":[]})");

  make_shop_file(server_->home() / "shop.sqlite");
  // "~" is the server's home.
  Value saved = ask("saveConnection", sqlite_draft("Shop", "~/shop.sqlite"));
  ASSERT_EQ(outcome(saved), "ok") << json_text(&saved);
  const Value* result = member(&saved, "result");
  EXPECT_EQ(json_text(member(result, "isNew")), "true");
  EXPECT_EQ(json_text(member(result, "urlHadNoPassword")), "false");
  const Value* summary = member(result, "connection");
  // The id keeps its JSON quotes, which is why an empty one is compared with a pair of quotes. It
  // is also why the id can be spliced into later params as it stands: {"id": followed by the id
  // and } is already valid JSON.
  const std::string id = json_text(member(summary, "id"));
  EXPECT_NE(id, R"("")");
  // The summary gives the expanded absolute path, although the draft was sent with
  // "~/shop.sqlite".
  EXPECT_EQ(json_text(member(member(summary, "spec"), "file")),
            '"' + (server_->home() / "shop.sqlite").string() + '"');
  // A file has only its environment's label, which is no owner's label.
  EXPECT_EQ(member(summary, "labelId"), nullptr) << json_text(summary);

  Value listed = ask("listConnections");
  const Value* items = member(member(&listed, "result"), "items");
  // Has to be an ASSERT, because the next line takes element 0 and would read past the end of an
  // empty list.
  ASSERT_TRUE(items && items->is_array() && items->as_array().size() == 1) << json_text(&listed);
  const Value& item = items->as_array()[0];
  EXPECT_EQ(json_text(member(&item, "id")), id);
  EXPECT_EQ(json_text(member(&item, "name")), R"("Shop")");
  EXPECT_EQ(json_text(member(&item, "engine")), R"("sqlite")");
  EXPECT_EQ(json_text(member(&item, "hasPassword")), "false");
  EXPECT_EQ(json_text(member(&item, "keychainUnreadable")), "false");
  EXPECT_EQ(json_text(member(&item, "access")), R"("writable")");
  EXPECT_EQ(json_text(member(member(&item, "session"), "state")), R"("idle")");

  // Two connects at once both answer, with the one connection.
  const std::uint64_t first_connect = socket_->send("connect", R"({"id":)" + id + "}");
  Value connected = ask("connect", R"({"id":)" + id + "}");
  ASSERT_EQ(outcome(connected), "ok") << json_text(&connected);
  EXPECT_EQ(json_text(member(member(&connected, "result"), "tableCount")), "2");
  const std::string conn = json_text(member(member(&connected, "result"), "conn"));
  Value first = socket_->reply_to(first_connect);
  EXPECT_EQ(outcome(first), "ok") << json_text(&first);
  EXPECT_EQ(json_text(member(member(&first, "result"), "conn")), conn);

  Value after = ask("listConnections");
  const Value& connected_item = member(member(&after, "result"), "items")->as_array()[0];
  EXPECT_EQ(json_text(member(member(&connected_item, "session"), "state")), R"("connected")");
  EXPECT_EQ(member(&connected_item, "labelId"), nullptr) << json_text(&connected_item);
}

TEST_F(ConnectionMethodsOverSocket, RefusalsComeBeforeAnyWork) {
  // One character over the limit of 200. It serves as a connection name in the first row and as a
  // database name in the last.
  const std::string long_name(201, 'n');
  // Builds 2001 pairs, from ["db0",null] to ["db2000",null]. The comma is put before each pair
  // except the first, so the list has no trailing comma.
  const std::string labels = [] {
    std::string list = "[";
    for (int i = 0; i < 2001; ++i) list += std::string(i ? "," : "") + R"(["db)" + std::to_string(i) + R"(",null])";
    return list + "]";
  }();
  const std::string draft = sqlite_draft("Shop", "/nowhere/shop.sqlite");
  // Drops the closing brace of the draft so that a row can append one more member and close the
  // object again itself. For example, {"connection":...} loses its last brace, then gains
  // ,"password":{...}}.
  const std::string body = draft.substr(0, draft.size() - 1);
  const std::pair<std::string, std::string> rows[] = {
      {sqlite_draft(long_name, "/x.sqlite"), "\"refused\": \"The name can be at most 200 characters\""},
      {body + R"(,"sshSecret":{"kind":"fromUrl","url":"postgres://u:p@h/d"}})",
       "\"refused\": \"A URL cannot carry an SSH secret\""},
      {body + R"(,"password":{"kind":"fromUrl","url":"not a url"}})", "\"refused\": \"That is not a database URL\""},
      {body + R"(,"databaseLabels":)" + labels + "}",
       "\"refused\": \"That is too many databases to label at once\""},
      {body + R"(,"databaseLabels":[[")" + long_name + R"(","prod"]]})",
       "\"refused\": \"The database name can be at most 200 characters\""},
  };
  for (const auto& [params, expected] : rows) EXPECT_EQ(outcome(ask("saveConnection", params)), expected);
  // Nothing was saved by any of them.
  EXPECT_EQ(json_text(member(&static_cast<const Value&>(ask("listConnections")), "result")), R"({"items":[]})");
  EXPECT_EQ(outcome(ask("connect", R"({"id":"no-such-connection"})")),
            "\"notFound\": \"There is no saved connection with that id\"");
}

TEST_F(ConnectionMethodsOverSocket, PostgresPasswordFromAUrlIsStoredAndUsed) {
  // Without an address the test is skipped, not failed.
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  // The parsed URL is a view into the characters of the address, so it is only valid while that
  // string is.
  auto url = boost::urls::parse_uri(address);
  ASSERT_TRUE(url);
  // The address must name a port and a database. The port is spliced in as a bare JSON number, so
  // an empty one would break the JSON, and substr(1) turns "/shop" into "shop" but throws on an
  // empty path.
  const std::string spec = R"({"engine":"postgres","host":")" + std::string(url->host()) + R"(","port":)" +
                           std::string(url->port()) + R"(,"user":")" + std::string(url->user()) +
                           R"(","database":")" + std::string(url->path()).substr(1) +
                           R"(","ssl":"prefer","readOnly":false,"tls":{}})";
  // The added brace closes "connection" only. The outer object stays open, so that the next
  // request can append its "password".
  const std::string draft = R"({"connection":{"name":"Pg","env":"dev","spec":)" + spec + "}";

  // The URL has a user but no password. The save still succeeds, and it reports the lack through
  // "urlHadNoPassword" and leaves "hasPassword" false.
  Value without = ask("saveConnection", draft + R"(,"password":{"kind":"fromUrl","url":"postgres://nobody@h/d"}})");
  ASSERT_EQ(outcome(without), "ok") << json_text(&without);
  EXPECT_EQ(json_text(member(member(&without, "result"), "urlHadNoPassword")), "true");
  EXPECT_EQ(json_text(member(member(member(&without, "result"), "connection"), "hasPassword")), "false");
  const std::string id = json_text(member(member(member(&without, "result"), "connection"), "id"));

  // Carrying the id inside "connection" makes this an update of the saved entry, which "isNew"
  // being false confirms. Here the password comes from the test address itself.
  const std::string again = R"({"connection":{"id":)" + id + R"(,"name":"Pg","env":"dev","spec":)" + spec +
                            R"(},"password":{"kind":"fromUrl","url":")" + std::string(address) + R"("}})";
  Value with = ask("saveConnection", again);
  ASSERT_EQ(outcome(with), "ok") << json_text(&with);
  EXPECT_EQ(json_text(member(member(&with, "result"), "isNew")), "false");
  // The save dropped the cached answer, so the new password shows at once.
  EXPECT_EQ(json_text(member(member(member(&with, "result"), "connection"), "hasPassword")), "true");

  // Only the id is sent, so the host, user and password have to come from what was saved.
  Value connected = ask("connect", R"({"id":)" + id + "}");
  ASSERT_EQ(outcome(connected), "ok") << json_text(&connected);
  EXPECT_NE(json_text(member(member(&connected, "result"), "version")), R"("")");
}

}  // namespace

namespace {

// The steps build on each other: the second connection moves into a new group, that group is
// renamed, coloured and made a favourite, and at the end the connection moves back beside the
// first one.
TEST_F(ConnectionMethodsOverSocket, GroupsColoursAndOrder) {
  // No file is created at either path, because this test saves and arranges connections but never
  // opens one.
  const std::string first = json_text(
      member(member(member(&static_cast<const Value&>(ask("saveConnection", sqlite_draft("One", "/tmp/one.sqlite"))),
                           "result"),
                    "connection"),
             "id"));
  const std::string second = json_text(
      member(member(member(&static_cast<const Value&>(ask("saveConnection", sqlite_draft("Two", "/tmp/two.sqlite"))),
                           "result"),
                    "connection"),
             "id"));

  EXPECT_EQ(outcome(ask("setConnectionColor", R"({"id":)" + first + R"(,"color":"blue"})")), "ok");
  Value listed = ask("listConnections");
  // A reference into the reply held by "listed", which has to outlive it. The same reply is read
  // again near the end for the first connection's group key.
  const Value& item = member(member(&listed, "result"), "items")->as_array()[0];
  EXPECT_EQ(json_text(member(&item, "color")), R"("blue")");
  // The raw string needs the x delimiter because the colour ends in a bracket followed by a quote,
  // which would close a plain raw string early.
  EXPECT_EQ(json_text(member(&item, "colorCss")), R"x("hsl(212 62% 52%)")x");
  EXPECT_EQ(outcome(ask("setConnectionColor", R"({"id":"gone","color":null})")),
            "\"notFound\": \"There is no saved connection with that id\"");

  Value moved = ask("moveToNewGroup", R"({"id":)" + second + R"(,"name":"Reports"})");
  ASSERT_EQ(outcome(moved), "ok") << json_text(&moved);
  const std::string group = json_text(member(member(&moved, "result"), "group"));
  EXPECT_EQ(outcome(ask("renameGroup", R"({"key":)" + group + R"(,"name":"Monthly"})")), "ok");
  EXPECT_EQ(outcome(ask("setGroupColor", R"({"key":)" + group + R"(,"color":"amber"})")), "ok");
  // The new group starts as no favourite, so a single toggle gives true. A second toggle here
  // would undo what the ordering check below depends on.
  EXPECT_EQ(json_text(member(&static_cast<const Value&>(ask("toggleGroupFavorite", R"({"key":)" + group + "}")),
                             "result")),
            R"({"favorite":true})");

  Value groups = ask("groups");
  const Value* items = member(member(&groups, "result"), "items");
  // Guards the access to element 0. The group is then compared as whole text, so the order of its
  // members counts, as does "connections" holding the second id alone.
  ASSERT_TRUE(items && items->is_array() && !items->as_array().empty()) << json_text(&groups);
  // Favourites come first.
  EXPECT_EQ(json_text(&items->as_array()[0]), R"({"key":)" + group +
                                                  R"x(,"name":"Monthly","color":"amber","colorCss":"hsl(38 78% 50%)",)x"
                                                  R"("favorite":true,"connections":[)" + second + "]}");

  const std::pair<std::string, std::string> refusals[] = {
      {"toggleGroupFavorite", R"({"key":"no-such-group"})"},
      {"renameGroup", R"({"key":"no-such-group","name":"x"})"},
      {"setGroupColor", R"({"key":"no-such-group","color":null})"},
  };
  for (const auto& [method, params] : refusals) {
    EXPECT_EQ(outcome(ask(method, params)), "\"notFound\": \"There is no such group\"") << method;
  }
  // A name of 121 characters is one over the limit. The first connection must stay in its old
  // group, since the move below uses it as the anchor.
  EXPECT_EQ(outcome(ask("moveToNewGroup", R"({"id":)" + first + R"(,"name":")" + std::string(121, 'g') + R"("})")),
            "\"refused\": \"The group name can be at most 120 characters\"");

  // Back into the first connection's group, before it.
  const std::string first_group =
      json_text(member(&member(member(&listed, "result"), "items")->as_array()[0], "groupKey"));
  // "before" names the connection to be placed in front of, so the second one lands at position 0
  // of the group.
  EXPECT_EQ(outcome(ask("moveConnection", R"({"id":)" + second + R"(,"group":)" + first_group + R"(,"before":)" +
                                              first + "}")),
            "ok");
  Value after = ask("listConnections");
  const Value* moved_item = nullptr;
  // Searches by id, so the check does not depend on where the list puts the moved connection. The
  // pointer stays valid because "after" lives to the end of the test.
  for (const Value& entry : member(member(&after, "result"), "items")->as_array()) {
    if (json_text(member(&entry, "id")) == second) moved_item = &entry;
  }
  ASSERT_TRUE(moved_item);
  EXPECT_EQ(json_text(member(moved_item, "groupKey")), first_group);
  EXPECT_EQ(json_text(member(moved_item, "position")), "0");
}

}  // namespace
