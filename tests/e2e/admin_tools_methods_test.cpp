// The tools and administration methods over "/ws" on a SQLite file: the
// server lists that carry their refusal inside a successful reply, the
// table tools, the object workspace's plans, the table designer, themes,
// related-row filters and saved-query targets.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"

namespace {

using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

// Two customers and no orders. The file is written and closed before the server is told of it. The
// function is void because the ASSERT macros need that.
void make_shop_file(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
      "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id), total REAL);"
      "CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;"
      "INSERT INTO customers VALUES (1,'Ann'),(2,'Bo');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Each test starts its own server process, puts shop.sqlite in that server's home, then saves and
// connects it; SetUp keeps this order because each step needs the one before. id_ is the saved
// connection's id, quoted in requests, and conn_ the handle that conn_params() pastes bare. A test
// that needs a second connection calls save() and connect() itself, which return values and leave
// the members alone.
class AdminToolsOnSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    make_shop_file(server_.home() / "shop.sqlite");
    id_ = save("Shop", "shop.sqlite");
    conn_ = connect(id_);
  }
  void TearDown() override { server_.stop(); }

  // The file name is relative to the server's home, which ~/ stands for. Name and file are pasted
  // in without JSON escaping. A failed save records a test failure and returns an empty string.
  std::string save(std::string_view name, std::string_view file) {
    auto saved = ws_.ask("saveConnection", R"({"connection":{"name":")" + std::string(name) +
                                               R"(","env":"dev","spec":{"engine":"sqlite","host":"","user":"",)"
                                               R"("file":"~/)" + std::string(file) +
                                               R"(","ssl":"prefer","readOnly":false,"tls":{}}}})");
    EXPECT_TRUE(saved.result) << saved.error;
    return saved.result ? text_of(member(member(*saved.result, "connection"), "id")) : std::string();
  }
  std::string connect(const std::string& id) {
    auto connected = ws_.ask("connect", R"({"id":")" + id + R"("})");
    EXPECT_TRUE(connected.result) << connected.error;
    return connected.result ? text_of(member(*connected.result, "conn")) : std::string();
  }

  // The result as JSON text, or "kind: message".
  std::string answer(std::string_view method, const std::string& request) {
    auto reply = ws_.ask(method, request);
    return reply.result ? text_of(*reply.result) : reply.error;
  }
  Value result(std::string_view method, const std::string& request) {
    auto reply = ws_.ask(method, request);
    EXPECT_TRUE(reply.result) << method << ": " << reply.error;
    return reply.result.value_or(Value());
  }
  // more is a run of JSON members without braces: for conn_ 3 and "kind":"view" the request is
  // {"conn":3,"kind":"view"}, and with nothing more it is {"conn":3}.
  std::string conn_params(std::string_view more = {}) const {
    return R"({"conn":)" + conn_ + (more.empty() ? "" : ",") + std::string(more) + "}";
  }

  UiServerProcess server_;
  WsRequests ws_{server_.port()};
  std::string id_;
  std::string conn_;
};

TEST_F(AdminToolsOnSqlite, ServerListsCarryTheirRefusalInsideASuccessfulReply) {
  // The text stops before the error object's closing brace, so the comparisons below use
  // starts_with and accept further members after the message.
  const std::string refused =
      R"({"items":[],"error":{"kind":"refused","message":"SQLite files have no sessions or roles.")";
  EXPECT_TRUE(answer("processes", conn_params()).starts_with(refused)) << answer("processes", conn_params());
  EXPECT_TRUE(answer("roles", conn_params()).starts_with(refused));
  const Value stats = result("serverStats", conn_params());
  EXPECT_TRUE(member(stats, "stats").is_object()) << text_of(stats);
  EXPECT_TRUE(member(stats, "error").is_null());

  const Value databases = result("databases", conn_params());
  ASSERT_TRUE(member(databases, "items").is_array()) << text_of(databases);
  const Value& main = member(databases, "items").as_array()[0];
  EXPECT_EQ(text_of(member(main, "name")), "main");
  // The two flags are compared with each other, so the test asks that they agree without fixing
  // their value.
  EXPECT_EQ(text_of(member(main, "isDefault")), text_of(member(main, "current")));
  EXPECT_TRUE(member(main, "envSuggested").is_null());
  // No label was set in this test; dev is the env that save() gave the connection.
  EXPECT_EQ(text_of(member(main, "labelId")), "dev");

  // A single action has no list to carry the refusal, so here it is the reply's own error.
  EXPECT_EQ(answer("killProcess", conn_params(R"("id":"12","queryOnly":false)")),
            "refused: SQLite files have no sessions or roles.");
  // 201 is one past the limit. The length message, not the SQLite one, shows that the id's length
  // is checked before the engine's refusal is reached.
  EXPECT_EQ(answer("killProcess", conn_params(R"("id":")" + std::string(201, '1') + R"(","queryOnly":false)")),
            "refused: The session id can be at most 200 characters");
  // The id is short enough here, so the check gets as far as expectedUser.
  EXPECT_EQ(answer("killProcess",
                   conn_params(R"("id":"1","queryOnly":true,"expectedUser":")" + std::string(201, 'u') + R"(")")),
            "refused: The user can be at most 200 characters");
}

TEST_F(AdminToolsOnSqlite, StructureGeneratedSqlAndTheSchemaGraph) {
  const Value table = result("structure", conn_params(R"("schema":"main","name":"orders")"));
  EXPECT_EQ(text_of(member(table, "kind")), "table");
  // The columns are id, customer_id and total; the single foreign key leads from customer_id to
  // customers.
  EXPECT_EQ(member(table, "columns").as_array().size(), 3u);
  EXPECT_EQ(member(table, "foreignKeys").as_array().size(), 1u) << text_of(table);
  const Value view = result("structure", conn_params(R"("schema":"main","name":"big_orders")"));
  EXPECT_EQ(text_of(member(view, "kind")), "view");

  EXPECT_EQ(answer("generateSql", conn_params(R"("schema":"main","name":"customers","kind":"select")")),
            "SELECT \"id\", \"name\"\nFROM \"main\".\"customers\";");
  EXPECT_EQ(answer("generateSql", conn_params(R"("schema":"main","name":"customers","kind":"upsert")")),
            "refused: Unknown SQL generation option");
  // 999 is not a handle this test got from connect. Just the kind of error is compared: "refused:"
  // is 8 characters.
  EXPECT_EQ(answer("generateSql", R"({"conn":999,"schema":"main","name":"customers","kind":"select"})").substr(0, 8),
            "refused:");

  const Value graph = result("schemaGraph", conn_params());
  EXPECT_EQ(text_of(member(graph, "truncated")), "false");
  // The file has two tables and the view big_orders, so a total of 3 counts the view as well.
  EXPECT_EQ(text_of(member(graph, "totalTables")), "3");
  ASSERT_EQ(member(graph, "relationships").as_array().size(), 1u) << text_of(graph);
  EXPECT_EQ(text_of(member(member(graph, "relationships").as_array()[0], "referencedTable")),
            R"({"schema":"main","name":"customers"})");
  // Served again from the cache: the same graph.
  EXPECT_EQ(text_of(result("schemaGraph", conn_params())), text_of(graph));
}

TEST_F(AdminToolsOnSqlite, ExplainFindsTheStatementUnderACaretCountedInUtf16) {
  // Five characters above U+FFFF: ten UTF-16 units, twenty bytes.
  const std::string sql = "SELECT '\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80' "
                          "AS a;\\nSELECT 2 AS b";
  // In UTF-16 units the first statement takes 8 + 10 + 7 = 25 and the line break one more, so the
  // second starts at 26 and caret 27 is just after its S. Taken as bytes, 27 would still be inside
  // the first statement's quoted text.
  const Value plan = result("explain", conn_params(R"("tab":1,"sql":")" + sql + R"(","caret":27,"analyze":false)"));
  EXPECT_EQ(text_of(member(plan, "status")), "plan") << text_of(plan);
  EXPECT_NE(text_of(member(plan, "statement")).find("SELECT 2 AS b"), std::string::npos) << text_of(plan);
  // A caret between the two halves of the first character is that character.
  const Value first = result("explain", conn_params(R"("tab":1,"sql":")" + sql + R"(","caret":9,"analyze":false)"));
  // The first wide character takes units 8 and 9, so caret 9 splits its pair.
  EXPECT_NE(text_of(member(first, "statement")).find("AS a"), std::string::npos) << text_of(first);
  EXPECT_EQ(answer("explain", conn_params(R"("tab":1,"sql":"  ","analyze":false)")), "refused: Nothing to explain.");
  EXPECT_EQ(answer("explain", conn_params(R"("tab":1,"sql":"SELECT 1\u0000 x","analyze":false)")),
            "refused: SQL text cannot hold a NUL character");
}

TEST_F(AdminToolsOnSqlite, AViewIsDraftedPlannedAppliedAndDropped) {
  const Value draft = result("newObjectDraft", conn_params(R"("kind":"view","name":"cheap_orders")"));
  EXPECT_NE(text_of(member(draft, "sql")).find("cheap_orders"), std::string::npos) << text_of(draft);
  EXPECT_EQ(answer("newObjectDraft", conn_params(R"("kind":"view","name":")" + std::string(201, 'v') + R"(")")),
            "refused: The object name can be at most 200 characters");

  // The same description is used to plan, read and drop the view. Its owner is null; further down
  // one is filled in to show that it takes part in the lookup.
  const std::string object = R"({"schema":"main","name":"cheap_orders","kind":"view","identity":"","owner":null})";
  const Value plan = result("planObject", conn_params(R"("change":{"op":"definition","object":)" + object +
                                                      R"(,"sql":"CREATE VIEW cheap_orders AS SELECT * FROM orders )"
                                                      R"(WHERE total < 10"})"));
  const std::string plan_id = text_of(member(plan, "planId"));
  // The id is pasted bare into later requests; an empty one would make them malformed JSON, so the
  // test stops here.
  ASSERT_FALSE(plan_id.empty()) << text_of(plan);

  // Another connection's plan is refused before it is touched.
  const std::string other = connect(save("Other", "shop.sqlite"));
  EXPECT_EQ(answer("applyObject", R"({"conn":)" + other + R"(,"planId":)" + plan_id + R"(,"understood":false})"),
            "refused: That change was planned on another connection");
  EXPECT_EQ(answer("discardObjectPlan", R"({"conn":)" + other + R"(,"planId":)" + plan_id + "}"),
            "refused: That change was planned on another connection");

  // The two refused requests, one of them a discard, must have left the plan in place, or this
  // apply would have nothing to run.
  const Value applied = result("applyObject", conn_params(R"("planId":)" + plan_id + R"(,"understood":false)"));
  EXPECT_EQ(text_of(member(applied, "error")), "null") << text_of(applied);
  const Value listed = result("listObjects", conn_params());
  EXPECT_NE(text_of(member(listed, "views")).find("cheap_orders"), std::string::npos) << text_of(listed);
  const Value definition = result("objectDefinition", conn_params(R"("object":)" + object));
  EXPECT_NE(text_of(member(definition, "definition")).find("total < 10"), std::string::npos) << text_of(definition);
  // This description differs from object in its owner alone. The view exists at this point, so
  // notFound shows that the owner has to match too.
  const std::string owned =
      R"({"schema":"main","name":"cheap_orders","kind":"view","identity":"","owner":{"schema":"main","name":"orders"}})";
  EXPECT_EQ(answer("objectDefinition", conn_params(R"("object":)" + owned)), "notFound: This object no longer exists");

  // A drop goes through a plan of its own; its apply carries understood true and the typed name,
  // where the create went through with understood false.
  const Value drop = result("planObject", conn_params(R"("change":{"op":"drop","object":)" + object + "}"));
  const std::string drop_id = text_of(member(drop, "planId"));
  const Value dropped = result("applyObject", conn_params(R"("planId":)" + drop_id +
                                                          R"(,"understood":true,"typedName":"cheap_orders")"));
  EXPECT_EQ(text_of(member(dropped, "error")), "null") << text_of(dropped);
  EXPECT_EQ(text_of(member(result("listObjects", conn_params()), "views")).find("cheap_orders"), std::string::npos);
  // Discarding an id that names no plan succeeds and says false, unlike the refusal for another
  // connection's plan.
  EXPECT_EQ(answer("discardObjectPlan", conn_params(R"("planId":987654)")), R"({"discarded":false})");
}

TEST_F(AdminToolsOnSqlite, TheDraftsEngineRefusalsGoOutAsRefused) {
  const std::pair<std::string, std::string> rows[] = {
      {R"("kind":"view","name":"  ")", "refused: Enter an object name"},
      {R"("kind":"view","name":"a\u0001b")", "refused: The object name cannot contain control characters"},
      {R"("kind":"view","name":"v","schema":"s\u007f")", "refused: The schema cannot contain control characters"},
      {R"("kind":"trigger","name":"t")", "refused: Enter the trigger's owning table"},
      {R"("kind":"materializedView","name":"m")",
       "refused: Materialized views can be inspected here. Replacing them requires reviewing their data and indexes "
       "in a SQL tab."},
  };
  for (const auto& [more, expected] : rows) EXPECT_EQ(answer("newObjectDraft", conn_params(more)), expected) << more;
  // Other kinds keep their own names.
  EXPECT_EQ(answer("newObjectDraft", R"({"conn":999,"kind":"view","name":"v"})"),
            "lost: Connect before drafting an object.");
}

TEST_F(AdminToolsOnSqlite, TheDesignerPlansAndAppliesAColumn) {
  const Value options = result("designerOptions", conn_params());
  EXPECT_EQ(text_of(member(options, "types")), R"(["INTEGER","TEXT","REAL","NUMERIC","BLOB"])");
  EXPECT_EQ(member(options, "ops").as_array().size(), 14u);
  EXPECT_EQ(answer("designerOptions", R"({"conn":999})"), "lost: Connect before using the designer");

  // The name has a blank on both sides, which makes any trimming between the plan and the table
  // visible in the structure read below.
  const Value plan = result("planSchema", conn_params(R"("table":{"schema":"main","name":"customers"},)"
                                                      R"("change":{"op":"addColumn","name":" email ",)"
                                                      R"("typeName":"TEXT","nullable":true})"));
  const std::string plan_id = text_of(member(plan, "planId"));
  ASSERT_FALSE(plan_id.empty()) << text_of(plan);
  EXPECT_NE(text_of(member(plan, "sql")).find("email"), std::string::npos) << text_of(plan);
  // applySchema is given the plan id without conn, unlike applyObject.
  const Value applied = result("applySchema", R"({"planId":)" + plan_id + R"(,"understood":true})");
  EXPECT_EQ(text_of(member(applied, "error")), "null") << text_of(applied);
  const Value table = result("structure", conn_params(R"("schema":"main","name":"customers")"));
  // The name stands as given, blanks included.
  EXPECT_NE(text_of(member(table, "columns")).find(R"("name":" email ")"), std::string::npos);

  // This plan is made to be discarded and is not applied, so the column stays.
  const Value again = result("planSchema", conn_params(R"("table":{"schema":"main","name":"customers"},)"
                                                       R"("change":{"op":"dropColumn","name":" email "})"));
  const std::string again_id = text_of(member(again, "planId"));
  EXPECT_EQ(answer("discardSchemaPlan", R"({"planId":)" + again_id + "}"), R"({"discarded":true})");
  // The first discard used up the plan, so the same request a second time finds none and answers
  // false.
  EXPECT_EQ(answer("discardSchemaPlan", R"({"planId":)" + again_id + "}"), R"({"discarded":false})");
  // The length check answers even though no table of that name exists to be dropped.
  EXPECT_EQ(answer("planSchema", conn_params(R"("table":{"schema":"main","name":")" + std::string(201, 't') +
                                             R"("},"change":{"op":"dropTable"})")),
            "refused: The table name can be at most 200 characters");
}

TEST_F(AdminToolsOnSqlite, ThemesRelatedFiltersAndSuggestions) {
  const Value before = result("themes", "");
  EXPECT_EQ(text_of(member(before, "custom")), "[]");
  EXPECT_FALSE(member(before, "builtin").as_array().empty());
  const Value& builtin = member(before, "builtin").as_array()[0];
  // Borrowing the light and dark parts of a built-in theme gives the custom one a complete shape
  // without spelling out its fields here.
  const std::string custom = R"({"id":"custom-e2e","name":"Mine","light":)" + text_of(member(builtin, "light")) +
                             R"(,"dark":)" + text_of(member(builtin, "dark")) + "}";
  const auto patched = ws_.ask("patchSettings", R"({"appearance":{"customThemes":[)" + custom + "]}}");
  ASSERT_TRUE(patched.result) << patched.error;
  EXPECT_NE(text_of(member(result("themes", ""), "custom")).find("custom-e2e"), std::string::npos);

  const Value opened = result("openRelatedTab", R"({"connection":")" + id_ + R"(","schema":"main","name":"orders",)"
                                                R"("filters":[{"column":"customer_id","op":"Is","value":"1"}]})");
  const std::string tab = text_of(member(opened, "id"));
  const std::string same = R"({"filters":[{"column":"customer_id","op":"Is","value":"1"}]})";
  // The request brings a query that still holds the filter, and the reply has to keep it. The next
  // request brings no query, and there the filter on customer_id has to be gone.
  const Value kept = result("clearRelatedFilter", R"({"tab":)" + tab + R"(,"query":)" + same + "}");
  EXPECT_NE(text_of(kept).find("customer_id"), std::string::npos) << text_of(kept);
  const Value cleared = result("clearRelatedFilter", R"({"tab":)" + tab + "}");
  EXPECT_EQ(text_of(cleared).find("customer_id"), std::string::npos) << text_of(cleared);

  EXPECT_EQ(answer("suggestDraft", R"({"draft":{"name":")" + std::string(201, 'n') +
                                       R"(","env":"dev","spec":{"engine":"postgres","host":"db.example.com","user":"u",)"
                                       R"("ssl":"prefer","readOnly":false,"tls":{}}}})"),
            "refused: The name can be at most 200 characters");
  // The draft itself says ssl prefer; with env prod the suggested default is verifyFull.
  const Value suggestion = result("suggestDraft", R"({"draft":{"name":"orders prod","env":"prod","spec":{)"
                                                  R"("engine":"postgres","host":"db.example.com","user":"u",)"
                                                  R"("ssl":"prefer","readOnly":false,"tls":{}}},"portText":"5432"})");
  EXPECT_EQ(text_of(member(suggestion, "env")), "prod") << text_of(suggestion);
  EXPECT_EQ(text_of(member(member(suggestion, "tlsDefault"), "ssl")), "verifyFull") << text_of(suggestion);
}

TEST_F(AdminToolsOnSqlite, ASavedQueryOpensOnItsConnectionOrIsRedirected) {
  // A query whose connection exists stays on it: same id, no redirect and no words to show.
  EXPECT_EQ(answer("savedQueryTarget", R"({"connectionId":")" + id_ + R"("})"),
            R"({"connectionId":")" + id_ + R"(","redirected":false,"words":""})");
  // The stored id matches no connection, so the query moves to the active one, which was saved
  // with env dev. Its name, Shop, comes from SetUp and appears in the words.
  const Value moved = result("savedQueryTarget", R"({"connectionId":"gone-connection","activeConnectionId":")" +
                                                     id_ + R"("})");
  EXPECT_EQ(text_of(member(moved, "connectionId")), id_);
  EXPECT_EQ(text_of(member(moved, "redirected")), "true");
  EXPECT_TRUE(text_of(member(moved, "words")).starts_with("The connection for this query was removed. Opened on Shop"))
      << text_of(moved);
}

}  // namespace
