// The database and label methods through the real server's "/ws": opening
// a database beside a connection, using another database, the default
// database, a database's label, read-only rule and hidden flag, saving and
// deleting labels, and the "connections" push after each change.

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/socket_session.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;
using vesk::test::password_from_url;
using vesk::test::server_spec;

// Drives one "/ws" session per test and compares replies as JSON text, so a string keeps its
// quotes: an id reads as "abc" with the quotes included and goes into the next request without
// more quoting. A member that is missing reads as (absent).
class DatabaseMethodsOverSocket : public vesk::test::SocketServerTest {
 protected:
  // Folds a reply into one comparable string: "ok" when it has no "error" member, otherwise kind
  // and message joined by a colon. Both parts keep their JSON quotes, which is why the expected
  // texts are raw strings such as "notFound": "There is no label with that id".
  std::string outcome(const Value& reply) {
    const Value* error = member(&reply, "error");
    if (!error) return "ok";
    return json_text(member(error, "kind")) + ": " + json_text(member(error, "message"));
  }

  // Waits for the "connections" push of the last change unless it came
  // with the reply.
  void expect_connections_push(std::string_view after) {
    // A missing push is recorded without ending the test, so `after` has to name the step it
    // belonged to.
    EXPECT_NE(socket_->wait_event("connections"), nullptr) << "after " << after;
    // Pushes received up to here are dropped, so the next call cannot be satisfied by one that
    // already counted.
    pushes().clear();
  }

  // Waits for the workspace push that marks tab `tab_id` (JSON text) as in
  // a transaction: the close tasks count the tabs by that mark.
  bool transaction_marked(const std::string& tab_id) {
    // Runs against one push at a time. False means "not this one", so a workspace push that lists
    // the tab without the mark keeps the wait going.
    auto marked = [&](const Value& push) {
      if (json_text(member(&push, "event")) != R"("workspace")") return false;
      const Value* tabs = member(member(&push, "data"), "tabs");
      if (!tabs || !tabs->is_array()) return false;
      for (const Value& entry : tabs->as_array()) {
        // The first entry with the id decides. The mark must be the JSON literal true; an entry
        // without it gives (absent), which does not match.
        if (json_text(member(&entry, "id")) == tab_id) return json_text(member(&entry, "transaction")) == "true";
      }
      return false;
    };
    // A wait that ends without a match gives null, which callers see as false.
    return socket_->wait_push(marked, "the tab's transaction mark") != nullptr;
  }

  // The "labelId" of the listed summary whose id is `id` (JSON text), or
  // "(absent)".
  std::string listed_label_id(const std::string& id) {
    // The list is asked for anew on each call, so the answer reflects the change made just before
    // it.
    Value listed = ask("listConnections");
    const Value* items = member(member(&listed, "result"), "items");
    // The three fallback texts differ on purpose: a failed comparison then shows whether the list,
    // the connection or only its label was missing.
    if (!items || !items->is_array()) return "(no list)";
    for (const Value& item : items->as_array()) {
      if (json_text(member(&item, "id")) != id) continue;
      const Value* label = member(&item, "labelId");
      return label ? json_text(label) : "(absent)";
    }
    return "(not listed)";
  }
};

// No connection is saved here, and "c" names none. The length message in place of "no saved
// connection" therefore proves that the name is checked before the connection is looked up.
TEST_F(DatabaseMethodsOverSocket, OverLongNamesAndUnknownWordsAreRefusedBeforeAnyWork) {
  // One character over the limit of 200, the shortest name that must be refused.
  const std::string name(201, 'd');
  const std::pair<std::string, std::string> rows[] = {
      {"openDatabase", R"({"id":"c","database":")" + name + R"("})"},
      {"setDefaultDatabase", R"({"id":"c","database":")" + name + R"("})"},
      {"useDatabase", R"({"id":"c","database":")" + name + R"(","force":false})"},
      {"setDatabaseReadOnly", R"({"id":"c","database":")" + name + R"(","readOnly":true,"force":false})"},
      {"setDatabaseLabelId", R"({"id":"c","database":")" + name + R"(","label":"prod","force":false})"},
      {"setDatabaseHidden", R"({"id":"c","database":")" + name + R"(","hidden":true})"},
  };
  for (const auto& [method, params] : rows) {
    EXPECT_EQ(outcome(ask(method, params)), R"("refused": "The database name can be at most 200 characters")")
        << method;
  }
  // A complete set of rules, so that the name or the color is the only thing left to refuse in the
  // two saves below.
  const std::string rules =
      R"({"readOnly":false,"askUnlock":false,"drop":"setting","askOpaque":false,"typeName":false,)"
      R"("strictTls":false,"noRedirect":false,"warning":false})";
  EXPECT_EQ(outcome(ask("saveLabel", R"({"id":"","name":")" + std::string(201, 'n') + R"(","rules":)" + rules + "}")),
            R"("refused": "The label name can be at most 200 characters")");
  // The name is acceptable this time, which leaves the color as the cause.
  EXPECT_EQ(outcome(ask("saveLabel", R"({"id":"","name":"Green one","color":"Green","rules":)" + rules + "}")),
            R"("refused": "There is no label color named Green")");
  EXPECT_EQ(outcome(ask("deleteLabel", R"({"id":"prod"})")),
            R"("refused": "Dev, QA, Prod and Local can be renamed but not deleted")");
  // An unknown id is "notFound", while a built-in label above is "refused": the two cases stay
  // apart.
  EXPECT_EQ(outcome(ask("deleteLabel", R"({"id":"l-none"})")), R"("notFound": "There is no label with that id")");
  EXPECT_EQ(outcome(ask("openDatabase", R"({"id":"gone","database":"x"})")),
            R"("notFound": "There is no saved connection with that id")");
  // A refused request changes nothing, so none of the calls above may have announced a change to
  // the connections.
  EXPECT_EQ(std::count_if(pushes().begin(), pushes().end(),
                          [](const Value& push) { return json_text(member(&push, "event")) == R"("connections")"; }),
            0);
}

TEST_F(DatabaseMethodsOverSocket, PostgresDatabasesAndLabels) {
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  auto url = boost::urls::parse_uri(address);
  ASSERT_TRUE(url);
  // Drops the leading slash: a path of "/shop" gives "shop". The address must carry a path, since
  // substr(1) throws on an empty one.
  const std::string own = std::string(url->path()).substr(1);
  // The test needs two different databases on one server, and "postgres" serves as the second.
  ASSERT_NE(own, "postgres");
  Value saved = ask("saveConnection", R"({"connection":{"name":"Pg","env":"dev","spec":)" +
                                          server_spec("postgres", address) + "},\"password\":" +
                                          password_from_url(address) + "}");
  ASSERT_EQ(outcome(saved), "ok") << json_text(&saved);
  // Kept with its quotes, so the requests below splice it in bare after "id":.
  const std::string id = json_text(member(member(member(&saved, "result"), "connection"), "id"));
  pushes().clear();
  ASSERT_EQ(outcome(ask("connect", R"({"id":)" + id + "}")), "ok");

  // The blanks around the name are deliberate; the key checked below has none, so they were
  // trimmed.
  Value opened = ask("openDatabase", R"({"id":)" + id + R"(,"database":" postgres "})");
  ASSERT_EQ(outcome(opened), "ok") << json_text(&opened);
  // Takes the quotes off, "abc" becoming abc, because the expected key puts more text inside the
  // same string: abc@postgres.
  const std::string bare_id = id.substr(1, id.size() - 2);
  EXPECT_EQ(json_text(member(&opened, "result")), R"({"key":")" + bare_id + R"(@postgres"})");
  expect_connections_push("openDatabase");

  // The order matters: the session moves to "postgres" and then back, so it ends on `own`, the
  // database that the label and read-only steps below work on.
  for (const std::string& database : {std::string("postgres"), own}) {
    Value used = ask("useDatabase", R"({"id":)" + id + R"(,"database":")" + database + R"(","force":false})");
    ASSERT_EQ(outcome(used), "ok") << json_text(&used);
    EXPECT_EQ(json_text(member(member(&used, "result"), "state")), R"("connected")") << json_text(&used);
    EXPECT_EQ(json_text(member(member(&used, "result"), "database")), '"' + database + '"');
  }
  // The name is well within the length limit, so this refusal comes from the server having no such
  // database.
  Value nowhere = ask("useDatabase", R"({"id":)" + id + R"(,"database":"vesk_no_such_db","force":false})");
  EXPECT_EQ(outcome(nowhere), R"("refused": "The server has no database with that name: vesk_no_such_db")");

  const std::string rules =
      R"({"readOnly":true,"askUnlock":false,"drop":"always","askOpaque":false,"typeName":false,)"
      R"("strictTls":false,"noRedirect":false,"warning":true})";
  // A label without an id is a new one.
  Value label = ask("saveLabel", R"({"name":" Frozen ","color":"teal","rules":)" + rules + "}");
  ASSERT_EQ(outcome(label), "ok") << json_text(&label);
  const Value* record = member(&label, "result");
  EXPECT_EQ(json_text(member(record, "name")), R"("Frozen")");
  EXPECT_EQ(json_text(member(record, "color")), R"("teal")");
  // The x delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(json_text(member(record, "colorCss")), R"x("hsl(178 52% 48%)")x");
  EXPECT_EQ(json_text(member(record, "builtin")), "false");
  const std::string label_id = json_text(member(record, "id"));
  expect_connections_push("saveLabel");

  Value labelled = ask("setDatabaseLabelId", R"({"id":)" + id + R"(,"database":")" + own + R"(","label":)" +
                                                 label_id + R"(,"force":false})");
  ASSERT_EQ(outcome(labelled), "ok") << json_text(&labelled);
  EXPECT_EQ(json_text(member(member(&labelled, "result"), "labelId")), label_id);
  expect_connections_push("setDatabaseLabelId");
  EXPECT_EQ(listed_label_id(id), label_id);

  // The read-only rule reopens the connection read only, and back.
  for (const bool read_only : {true, false}) {
    Value changed = ask("setDatabaseReadOnly", R"({"id":)" + id + R"(,"database":")" + own + R"(","readOnly":)" +
                                                   (read_only ? "true" : "false") + R"(,"force":false})");
    ASSERT_EQ(outcome(changed), "ok") << json_text(&changed);
    EXPECT_EQ(json_text(member(member(&changed, "result"), "state")), R"("connected")");
    // The reply leaves "readOnly" out when the rule is off and does not send false, so the second
    // pass expects (absent).
    EXPECT_EQ(json_text(member(member(&changed, "result"), "readOnly")), read_only ? "true" : "(absent)")
        << json_text(&changed);
    expect_connections_push("setDatabaseReadOnly");
  }

  // A built-in label takes the owner's label off; an environment follows.
  Value qa = ask("setDatabaseLabelId", R"({"id":)" + id + R"(,"database":")" + own +
                                           R"(","label":"qa","force":false})");
  ASSERT_EQ(outcome(qa), "ok") << json_text(&qa);
  EXPECT_EQ(json_text(member(member(&qa, "result"), "labelId")), R"("qa")");
  expect_connections_push("setDatabaseLabelId");
  // The summary names only a label the owner assigned.
  EXPECT_EQ(listed_label_id(id), "(absent)");
  // This method takes an environment word under "env" where the one above takes a label id, yet
  // its result reports the label through "labelId" as well.
  Value local = ask("setDatabaseLabel", R"({"id":)" + id + R"(,"database":")" + own +
                                            R"(","env":"local","force":false})");
  ASSERT_EQ(outcome(local), "ok") << json_text(&local);
  EXPECT_EQ(json_text(member(member(&local, "result"), "labelId")), R"("local")");
  expect_connections_push("setDatabaseLabel");

  EXPECT_EQ(outcome(ask("setDatabaseHidden", R"({"id":)" + id + R"(,"database":"postgres","hidden":true})")), "ok");
  EXPECT_EQ(outcome(ask("setDefaultDatabase", R"({"id":)" + id + R"(,"database":"postgres"})")), "ok");
  expect_connections_push("setDefaultDatabase");
  // "qa" and then "local" have replaced this label on `own`, so it is no longer assigned there
  // when it is deleted.
  EXPECT_EQ(outcome(ask("deleteLabel", R"({"id":)" + label_id + "}")), "ok");
  expect_connections_push("deleteLabel");

  // The array form keeps its four places; a null id is a new label too.
  Value second = ask("saveLabel", R"([null,"Thawed",null,)" + rules + "]");
  ASSERT_EQ(outcome(second), "ok") << json_text(&second);
  // The id must be a fresh one, not that of the label just deleted.
  EXPECT_NE(json_text(member(member(&second, "result"), "id")), label_id);
  EXPECT_EQ(json_text(member(member(&second, "result"), "name")), R"("Thawed")");
}

// A forced disconnect ends the databases added beside the connection too,
// and an unforced one counts the open work in them first.
TEST_F(DatabaseMethodsOverSocket, DisconnectEndsTheConnectionsAddedDatabases) {
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  Value saved = ask("saveConnection", R"({"connection":{"name":"Pg","env":"dev","spec":)" +
                                          server_spec("postgres", address) + "},\"password\":" +
                                          password_from_url(address) + "}");
  ASSERT_EQ(outcome(saved), "ok") << json_text(&saved);
  const std::string id = json_text(member(member(member(&saved, "result"), "connection"), "id"));
  // Builds the added database's key as JSON text: the closing quote is cut and put back after the
  // suffix, so "abc" becomes "abc@postgres".
  const std::string added = id.substr(0, id.size() - 1) + R"(@postgres")";
  ASSERT_EQ(outcome(ask("connect", R"({"id":)" + id + "}")), "ok");
  ASSERT_EQ(outcome(ask("openDatabase", R"({"id":)" + id + R"(,"database":"postgres"})")), "ok");
  // The added key is connected like a connection id of its own. The "conn" it returns is what ties
  // the transaction below to the added database and not to the first one.
  Value connected = ask("connect", R"({"id":)" + added + "}");
  ASSERT_EQ(outcome(connected), "ok") << json_text(&connected);
  const std::string conn = json_text(member(member(&connected, "result"), "conn"));
  Value tab = ask("openTab", R"({"connection":)" + added + R"(,"kind":"query"})");
  ASSERT_EQ(outcome(tab), "ok") << json_text(&tab);
  const std::string tab_id = json_text(member(member(&tab, "result"), "id"));
  ASSERT_EQ(outcome(ask("beginTx", R"({"conn":)" + conn + R"(,"tab":)" + tab_id + "}")), "ok");
  // The mark arrives as a push of its own, so the test waits for it; a disconnect sent sooner
  // might count no open transaction and go through.
  ASSERT_TRUE(transaction_marked(tab_id));

  // "state" of each listed key's session.
  auto listed_state = [&](const std::string& key) {
    Value listed = ask("listConnections");
    for (const Value& item : member(member(&listed, "result"), "items")->as_array()) {
      if (json_text(member(&item, "id")) == key) return json_text(member(member(&item, "session"), "state"));
    }
    // Wrapped in std::string because a lambda with a deduced return type needs the same type from
    // each return.
    return std::string("(not listed)");
  };
  EXPECT_EQ(listed_state(added), R"("connected")");

  // The request names only the first connection, while the open transaction is in the added
  // database. The count of one tab shows that the added database is included.
  Value refused = ask("disconnect", R"({"id":)" + id + R"(,"force":false})");
  EXPECT_EQ(outcome(refused), R"("refused": "1 tab has an uncommitted transaction. Uncommitted changes will be rolled back.")")
      << json_text(&refused);
  // The refusal must leave both sessions as they were, not end one before the count stops it.
  EXPECT_EQ(listed_state(id), R"("connected")");
  EXPECT_EQ(listed_state(added), R"("connected")");

  Value forced = ask("disconnect", R"({"id":)" + id + R"(,"force":true})");
  ASSERT_EQ(outcome(forced), "ok") << json_text(&forced);
  // Any state but connected passes, and so does a key that has left the list, which reads as (not
  // listed).
  EXPECT_NE(listed_state(id), R"("connected")");
  EXPECT_NE(listed_state(added), R"("connected")");
  // The tab's session went with its database: no transaction is left open.
  Value state = ask("transactionState", R"({"conn":)" + conn + R"(,"tab":)" + tab_id + "}");
  // An error reply passes too: it has no result, so the state reads as (absent).
  EXPECT_NE(json_text(member(member(member(&state, "result"), "transaction"), "state")), R"("open")")
      << json_text(&state);
}

}  // namespace
