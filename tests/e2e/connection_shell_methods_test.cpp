// The connection methods that run the shell's connection tasks, through the
// real server's "/ws": switching a connection's database, closing a
// database beside it, disconnecting and reconnecting, moving a query tab,
// removing the connection (no secret left behind), and the "connections"
// push after `vesk connection add` from another process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/ui_server_process.h"
#include "support/files.h"
#include "support/process.h"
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

class ConnectionShellMethodsOverSocket : public ::testing::Test {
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
  Value ask(std::string_view method, std::string_view params = {}) {
    const std::string id = std::to_string(++next_id_);
    std::string frame = R"({"id":)" + id + R"(,"method":")" + std::string(method) + '"';
    if (!params.empty()) frame += R"(,"params":)" + std::string(params);
    client_->send_text(frame + "}");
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

  // Waits for a "connections" push unless one came already.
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

  // Switches the saved connection to `other` and back, opens `other` beside
  // it and closes it, disconnects, reconnects and removes the connection.
  void switch_close_disconnect_and_remove(const std::string& address, const std::string& engine,
                                          const std::string& other) {
    auto url = boost::urls::parse_uri(address);
    ASSERT_TRUE(url);
    const std::string own = std::string(url->path()).substr(1);
    ASSERT_NE(own, other);
    const std::string spec = R"({"engine":")" + engine + R"(","host":")" + std::string(url->host()) + R"(","port":)" +
                             std::string(url->port()) + R"(,"user":")" + std::string(url->user()) +
                             R"(","database":")" + own + R"(","ssl":"prefer","readOnly":false,"tls":{}})";
    Value saved = ask("saveConnection", R"({"connection":{"name":"Server","env":"dev","spec":)" + spec +
                                            R"(},"password":{"kind":"fromUrl","url":")" + std::string(address) +
                                            R"("}})");
    ASSERT_EQ(outcome(saved), "ok") << text_of(&saved);
    const std::string id = text_of(member(member(member(&saved, "result"), "connection"), "id"));
    const std::string bare_id = id.substr(1, id.size() - 2);
    ASSERT_EQ(outcome(ask("connect", R"({"id":)" + id + "}")), "ok");

    for (const std::string& database : {other, own}) {
      Value switched = ask("switchDatabase", R"({"id":)" + id + R"(,"database":" )" + database + R"( ","force":false})");
      ASSERT_EQ(outcome(switched), "ok") << text_of(&switched);
      EXPECT_EQ(text_of(member(member(&switched, "result"), "state")), R"("connected")");
      EXPECT_EQ(text_of(member(member(&switched, "result"), "database")), '"' + database + '"');
    }
    EXPECT_EQ(outcome(ask("switchDatabase", R"({"id":)" + id + R"(,"database":"vesk_no_such_db","force":false})")),
              R"("refused": "The server has no database with that name: vesk_no_such_db")");
    EXPECT_EQ(outcome(ask("switchQueryDatabase", R"({"tab":4242,"database":")" + other + R"("})")).substr(0, 9),
              R"("refused")");

    ASSERT_EQ(outcome(ask("openDatabase", R"({"id":)" + id + R"(,"database":")" + other + R"("})")), "ok");
    ASSERT_EQ(outcome(ask("connect", R"({"id":")" + bare_id + "@" + other + R"("})")), "ok");
    Value closed = ask("closeDatabase", R"({"id":")" + bare_id + "@" + other + R"(","force":false})");
    ASSERT_EQ(outcome(closed), "ok") << text_of(&closed);
    EXPECT_EQ(text_of(member(&closed, "result")), R"({"ok":true})");

    Value down = ask("disconnect", R"({"id":)" + id + R"(,"force":false})");
    ASSERT_EQ(outcome(down), "ok") << text_of(&down);
    EXPECT_EQ(text_of(member(member(&down, "result"), "state")), R"("idle")");
    ASSERT_EQ(outcome(ask("connect", R"({"id":)" + id + "}")), "ok");
    Value again = ask("reconnectAfterEdit", R"({"id":)" + id + R"(,"force":false})");
    ASSERT_EQ(outcome(again), "ok") << text_of(&again);
    EXPECT_NE(member(member(&again, "result"), "conn"), nullptr) << text_of(&again);

    pushes_ = 0;
    Value removed = ask("removeConnection", R"({"id":)" + id + R"(,"force":false})");
    ASSERT_EQ(outcome(removed), "ok") << text_of(&removed);
    const Value* record = member(&removed, "result");
    EXPECT_EQ(text_of(member(record, "id")), id);
    EXPECT_EQ(text_of(member(record, "groupStillUsed")), "false");
    EXPECT_EQ(text_of(member(record, "droppedTabs")), "[]");
    expect_connections_push("removeConnection");
    const auto secrets = server_->data() / "secrets.json";
    if (std::filesystem::exists(secrets)) {
      EXPECT_EQ(vesk::test::read_file(secrets).find(bare_id), std::string::npos);
    }
  }

  std::unique_ptr<UiServerProcess> server_;
  std::unique_ptr<vesk::test::WsClient> client_;
  std::uint64_t next_id_ = 0;
  int pushes_ = 0;
};

TEST_F(ConnectionShellMethodsOverSocket, RefusalsComeBeforeAnyWork) {
  const std::string name(201, 'd');
  EXPECT_EQ(outcome(ask("switchDatabase", R"({"id":"c","database":")" + name + R"(","force":false})")),
            R"("refused": "The database name can be at most 200 characters")");
  EXPECT_EQ(outcome(ask("switchQueryDatabase", R"({"tab":1,"database":")" + name + R"("})")),
            R"("refused": "The database name can be at most 200 characters")");
  EXPECT_EQ(outcome(ask("switchDatabase", R"({"id":"gone","database":"x","force":false})")),
            R"("notFound": "There is no saved connection with that id")");
  EXPECT_EQ(outcome(ask("switchDatabase", R"({"id":"gone","database":"  ","force":false})")),
            R"("refused": "Choose a database to switch to")");
  EXPECT_EQ(outcome(ask("removeConnection", R"({"id":"gone","force":false})")),
            R"("notFound": "There is no saved connection with that id")");
}

TEST_F(ConnectionShellMethodsOverSocket, ACommandLineAddIsAnnouncedToTheApp) {
  const std::string file = (server_->home() / "shop.db").string();
  vesk::test::write_file(file, "");
  vesk::test::ProcessOptions options;
  options.env = {{"HOME", server_->home().string()}, {"PATH", "/usr/bin:/bin"}};
  const auto added = vesk::test::run_process(
      {VESK_BINARY, "connection", "--data-dir", server_->data().string(), "add", "sqlite://" + file, "--name", "Shop"},
      options);
  ASSERT_EQ(added.exit_code, 0) << added.err;
  expect_connections_push("connection add");
  Value listed = ask("listConnections");
  EXPECT_NE(text_of(&listed).find(R"("Shop")"), std::string::npos) << text_of(&listed);
}

TEST_F(ConnectionShellMethodsOverSocket, PostgresSwitchCloseDisconnectReconnectAndRemove) {
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  switch_close_disconnect_and_remove(address, "postgres", "postgres");
}

// Runs one statement with the MariaDB client as the test user.
bool mariadb_admin(const std::string& address, const std::string& sql) {
  auto url = boost::urls::parse_uri(address);
  if (!url) return false;
  vesk::test::ProcessOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}, {"MYSQL_PWD", std::string(url->password())}};
  const auto done = vesk::test::run_process({"/usr/bin/mysql", "--protocol=TCP", "-h", std::string(url->host()), "-P",
                                             std::string(url->port()), "-u", std::string(url->user()), "-e", sql},
                                            options);
  EXPECT_EQ(done.exit_code, 0) << done.err;
  return done.exit_code == 0;
}

TEST_F(ConnectionShellMethodsOverSocket, MariaDbSwitchCloseDisconnectReconnectAndRemove) {
  const char* address = std::getenv("VESK_TEST_MYSQL");
  if (!address) GTEST_SKIP() << "VESK_TEST_MYSQL is not set";
  const std::string other = "vt_e2e_sw_" + std::to_string(::getpid());
  ASSERT_TRUE(mariadb_admin(address, "CREATE DATABASE IF NOT EXISTS `" + other + "`"));
  switch_close_disconnect_and_remove(address, "mysql", other);
  mariadb_admin(address, "DROP DATABASE IF EXISTS `" + other + "`");
}

}  // namespace
