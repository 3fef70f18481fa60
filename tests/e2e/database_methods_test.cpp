// The database and label methods through the real server's "/ws": opening
// a database beside a connection, using another database, the default
// database, a database's label, read-only rule and hidden flag, saving and
// deleting labels, and the "connections" push after each change.

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/ui_server_process.h"
#include "support/ws_client.h"

namespace {

using vesk::base::json::Value;
using vesk::test::encoded;
using vesk::test::UiServerProcess;
using vesk::test::web_token;

std::string text_of(const Value* value) { return value ? vesk::base::json::to_string(*value) : "(absent)"; }

const Value* member(const Value* value, std::string_view key) {
  if (!value || !value->is_object()) return nullptr;
  return value->as_object().find(key);
}

class DatabaseMethodsOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<UiServerProcess>();
    client_ = std::make_unique<vesk::test::WsClient>(server_->port(), "/ws?token=" + encoded(web_token));
  }
  void TearDown() override {
    client_.reset();
    server_->stop();
  }

  // The reply to one request; "connections" pushes seen on the way are
  // counted.
  Value ask(std::string_view method, std::string_view params) {
    const std::string id = std::to_string(++next_id_);
    client_->send_text(R"({"id":)" + id + R"(,"method":")" + std::string(method) + R"(","params":)" +
                       std::string(params) + "}");
    for (;;) {
      const auto text = client_->read_text();
      if (!text) {
        ADD_FAILURE() << method << ": no reply";
        return Value();
      }
      auto frame = vesk::base::json::parse(*text);
      if (!frame) continue;
      if (text_of(member(&*frame, "event")) == R"("connections")") ++pushes_;
      if (text_of(member(&*frame, "id")) == id) return std::move(*frame);
    }
  }

  std::string outcome(const Value& reply) {
    const Value* error = member(&reply, "error");
    if (!error) return "ok";
    return text_of(member(error, "kind")) + ": " + text_of(member(error, "message"));
  }

  // Waits for the "connections" push of the last change unless it came
  // with the reply.
  void expect_connections_push(std::string_view after) {
    while (pushes_ == 0) {
      const auto text = client_->read_text();
      if (!text) {
        ADD_FAILURE() << "no connections push after " << after;
        return;
      }
      auto frame = vesk::base::json::parse(*text);
      if (frame && text_of(member(&*frame, "event")) == R"("connections")") ++pushes_;
    }
    pushes_ = 0;
  }

  std::unique_ptr<UiServerProcess> server_;
  std::unique_ptr<vesk::test::WsClient> client_;
  std::uint64_t next_id_ = 0;
  int pushes_ = 0;
};

TEST_F(DatabaseMethodsOverSocket, OverLongNamesAndUnknownWordsAreRefusedBeforeAnyWork) {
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
  const std::string rules =
      R"({"readOnly":false,"askUnlock":false,"drop":"setting","askOpaque":false,"typeName":false,)"
      R"("strictTls":false,"noRedirect":false,"warning":false})";
  EXPECT_EQ(outcome(ask("saveLabel", R"({"id":"","name":")" + std::string(201, 'n') + R"(","rules":)" + rules + "}")),
            R"("refused": "The label name can be at most 200 characters")");
  EXPECT_EQ(outcome(ask("saveLabel", R"({"id":"","name":"Green one","color":"Green","rules":)" + rules + "}")),
            R"("refused": "There is no label color named Green")");
  EXPECT_EQ(outcome(ask("deleteLabel", R"({"id":"prod"})")),
            R"("refused": "Dev, QA, Prod and Local can be renamed but not deleted")");
  EXPECT_EQ(outcome(ask("deleteLabel", R"({"id":"l-none"})")), R"("notFound": "There is no label with that id")");
  EXPECT_EQ(outcome(ask("openDatabase", R"({"id":"gone","database":"x"})")),
            R"("notFound": "There is no saved connection with that id")");
  EXPECT_EQ(pushes_, 0);
}

TEST_F(DatabaseMethodsOverSocket, PostgresDatabasesAndLabels) {
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  auto url = boost::urls::parse_uri(address);
  ASSERT_TRUE(url);
  const std::string own = std::string(url->path()).substr(1);
  ASSERT_NE(own, "postgres");
  const std::string spec = R"({"engine":"postgres","host":")" + std::string(url->host()) + R"(","port":)" +
                           std::string(url->port()) + R"(,"user":")" + std::string(url->user()) +
                           R"(","database":")" + own + R"(","ssl":"prefer","readOnly":false,"tls":{}})";
  Value saved = ask("saveConnection", R"({"connection":{"name":"Pg","env":"dev","spec":)" + spec +
                                          R"(},"password":{"kind":"fromUrl","url":")" + std::string(address) +
                                          R"("}})");
  ASSERT_EQ(outcome(saved), "ok") << text_of(&saved);
  const std::string id = text_of(member(member(member(&saved, "result"), "connection"), "id"));
  pushes_ = 0;
  ASSERT_EQ(outcome(ask("connect", R"({"id":)" + id + "}")), "ok");

  Value opened = ask("openDatabase", R"({"id":)" + id + R"(,"database":" postgres "})");
  ASSERT_EQ(outcome(opened), "ok") << text_of(&opened);
  const std::string bare_id = id.substr(1, id.size() - 2);
  EXPECT_EQ(text_of(member(&opened, "result")), R"({"key":")" + bare_id + R"(@postgres"})");
  expect_connections_push("openDatabase");

  for (const std::string& database : {std::string("postgres"), own}) {
    Value used = ask("useDatabase", R"({"id":)" + id + R"(,"database":")" + database + R"(","force":false})");
    ASSERT_EQ(outcome(used), "ok") << text_of(&used);
    EXPECT_EQ(text_of(member(member(&used, "result"), "state")), R"("connected")") << text_of(&used);
    EXPECT_EQ(text_of(member(member(&used, "result"), "database")), '"' + database + '"');
  }
  Value nowhere = ask("useDatabase", R"({"id":)" + id + R"(,"database":"vesk_no_such_db","force":false})");
  EXPECT_EQ(outcome(nowhere), R"("refused": "The server has no database with that name: vesk_no_such_db")");

  const std::string rules =
      R"({"readOnly":true,"askUnlock":false,"drop":"always","askOpaque":false,"typeName":false,)"
      R"("strictTls":false,"noRedirect":false,"warning":true})";
  Value label = ask("saveLabel", R"({"id":"","name":" Frozen ","color":"teal","rules":)" + rules + "}");
  ASSERT_EQ(outcome(label), "ok") << text_of(&label);
  const Value* record = member(&label, "result");
  EXPECT_EQ(text_of(member(record, "name")), R"("Frozen")");
  EXPECT_EQ(text_of(member(record, "color")), R"("teal")");
  EXPECT_EQ(text_of(member(record, "colorCss")), R"x("hsl(178 52% 48%)")x");
  EXPECT_EQ(text_of(member(record, "builtin")), "false");
  const std::string label_id = text_of(member(record, "id"));
  expect_connections_push("saveLabel");

  Value labelled = ask("setDatabaseLabelId", R"({"id":)" + id + R"(,"database":")" + own + R"(","label":)" +
                                                 label_id + R"(,"force":false})");
  ASSERT_EQ(outcome(labelled), "ok") << text_of(&labelled);
  EXPECT_EQ(text_of(member(member(&labelled, "result"), "labelId")), label_id);
  expect_connections_push("setDatabaseLabelId");

  // The read-only rule reopens the connection read only, and back.
  for (const bool read_only : {true, false}) {
    Value changed = ask("setDatabaseReadOnly", R"({"id":)" + id + R"(,"database":")" + own + R"(","readOnly":)" +
                                                   (read_only ? "true" : "false") + R"(,"force":false})");
    ASSERT_EQ(outcome(changed), "ok") << text_of(&changed);
    EXPECT_EQ(text_of(member(member(&changed, "result"), "state")), R"("connected")");
    EXPECT_EQ(text_of(member(member(&changed, "result"), "readOnly")), read_only ? "true" : "(absent)")
        << text_of(&changed);
    expect_connections_push("setDatabaseReadOnly");
  }

  // A built-in label takes the owner's label off; an environment follows.
  Value qa = ask("setDatabaseLabelId", R"({"id":)" + id + R"(,"database":")" + own +
                                           R"(","label":"qa","force":false})");
  ASSERT_EQ(outcome(qa), "ok") << text_of(&qa);
  EXPECT_EQ(text_of(member(member(&qa, "result"), "labelId")), R"("qa")");
  expect_connections_push("setDatabaseLabelId");
  Value local = ask("setDatabaseLabel", R"({"id":)" + id + R"(,"database":")" + own +
                                            R"(","env":"local","force":false})");
  ASSERT_EQ(outcome(local), "ok") << text_of(&local);
  EXPECT_EQ(text_of(member(member(&local, "result"), "labelId")), R"("local")");
  expect_connections_push("setDatabaseLabel");

  EXPECT_EQ(outcome(ask("setDatabaseHidden", R"({"id":)" + id + R"(,"database":"postgres","hidden":true})")), "ok");
  EXPECT_EQ(outcome(ask("setDefaultDatabase", R"({"id":)" + id + R"(,"database":"postgres"})")), "ok");
  expect_connections_push("setDefaultDatabase");
  EXPECT_EQ(outcome(ask("deleteLabel", R"({"id":)" + label_id + "}")), "ok");
  expect_connections_push("deleteLabel");
}

}  // namespace
