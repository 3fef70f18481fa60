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
#include "e2e/socket_session.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;
using vesk::test::password_from_url;
using vesk::test::server_spec;

// Sends JSON requests to a running server over one socket and compares the text of each reply, or
// of its error, with what is expected. One long helper takes a saved connection from creation to
// removal, and each step starts from the state the step before it left, so its order matters. The
// Postgres and MariaDB tests run that helper with a second database name and skip when their
// environment variable is unset. The other two tests need no database server. Pushed events gather
// in a list shared by the whole test, so it is emptied wherever an old event could pass for a new
// one.
class ConnectionShellMethodsOverSocket : public vesk::test::SocketServerTest {
 protected:
  // Both parts keep their JSON quotes, so a refusal reads as "refused": "message" with the quotes
  // included, and expected strings must be written that way.
  std::string outcome(const Value& reply) {
    const Value* error = member(&reply, "error");
    if (!error) return "ok";
    return json_text(member(error, "kind")) + ": " + json_text(member(error, "message"));
  }

  // Waits for a "connections" push unless one came already.
  void expect_connections_push(std::string_view after) {
    EXPECT_NE(socket_->wait_event("connections"), nullptr) << "after " << after;
    pushes().clear();
  }

  // Switches the saved connection to `other` and back, opens `other` beside
  // it and closes it, disconnects, reconnects and removes the connection.
  void switch_close_disconnect_and_remove(const std::string& address, const std::string& engine,
                                          const std::string& other) {
    auto url = boost::urls::parse_uri(address);
    ASSERT_TRUE(url);
    // The path arrives as "/shop" and the slash is dropped to give "shop". The address must name a
    // database, because substr(1) throws on an empty path.
    const std::string own = std::string(url->path()).substr(1);
    // With equal names the switches below would change nothing, and the second database would not
    // be a separate one.
    ASSERT_NE(own, other);
    Value saved = ask("saveConnection", R"({"connection":{"name":"Server","env":"dev","spec":)" +
                                            server_spec(engine, address) + "},\"password\":" +
                                            password_from_url(address) + "}");
    ASSERT_EQ(outcome(saved), "ok") << json_text(&saved);
    const std::string id = json_text(member(member(member(&saved, "result"), "connection"), "id"));
    // The id keeps its JSON quotes and is spliced into requests as it stands. The bare form, "abc"
    // cut to abc, is for building "abc@other" and for searching the secrets file.
    const std::string bare_id = id.substr(1, id.size() - 2);
    ASSERT_EQ(outcome(ask("connect", R"({"id":)" + id + "}")), "ok");

    // Ending on the connection's own database leaves the other one free to be opened beside it
    // further down.
    for (const std::string& database : {other, own}) {
      // The name is sent with a space on each side, " shop ", while the reply must hold "shop", so
      // this also checks that the server trims it.
      Value switched = ask("switchDatabase", R"({"id":)" + id + R"(,"database":" )" + database + R"( ","force":false})");
      ASSERT_EQ(outcome(switched), "ok") << json_text(&switched);
      EXPECT_EQ(json_text(member(member(&switched, "result"), "state")), R"("connected")");
      EXPECT_EQ(json_text(member(member(&switched, "result"), "database")), '"' + database + '"');
    }
    EXPECT_EQ(outcome(ask("switchDatabase", R"({"id":)" + id + R"(,"database":"vesk_no_such_db","force":false})")),
              R"("refused": "The server has no database with that name: vesk_no_such_db")");
    // No tab has been opened here, so 4242 matches none. The first 9 characters are exactly
    // "refused" with its quotes; the message is left unchecked.
    EXPECT_EQ(outcome(ask("switchQueryDatabase", R"({"tab":4242,"database":")" + other + R"("})")).substr(0, 9),
              R"("refused")");

    ASSERT_EQ(outcome(ask("openDatabase", R"({"id":)" + id + R"(,"database":")" + other + R"("})")), "ok");
    // A database opened beside the connection is addressed as id@database, both to connect and to
    // close it.
    ASSERT_EQ(outcome(ask("connect", R"({"id":")" + bare_id + "@" + other + R"("})")), "ok");
    Value closed = ask("closeDatabase", R"({"id":")" + bare_id + "@" + other + R"(","force":false})");
    ASSERT_EQ(outcome(closed), "ok") << json_text(&closed);
    EXPECT_EQ(json_text(member(&closed, "result")), R"({"ok":true})");

    Value down = ask("disconnect", R"({"id":)" + id + R"(,"force":false})");
    ASSERT_EQ(outcome(down), "ok") << json_text(&down);
    EXPECT_EQ(json_text(member(member(&down, "result"), "state")), R"("idle")");
    // The disconnect left the connection idle, so it is connected again to give reconnectAfterEdit
    // a live one to replace.
    ASSERT_EQ(outcome(ask("connect", R"({"id":)" + id + "}")), "ok");
    Value again = ask("reconnectAfterEdit", R"({"id":)" + id + R"(,"force":false})");
    ASSERT_EQ(outcome(again), "ok") << json_text(&again);
    EXPECT_NE(member(member(&again, "result"), "conn"), nullptr) << json_text(&again);

    // A push left by an earlier step would satisfy the wait below even if the removal announced
    // nothing.
    pushes().clear();
    Value removed = ask("removeConnection", R"({"id":)" + id + R"(,"force":false})");
    ASSERT_EQ(outcome(removed), "ok") << json_text(&removed);
    const Value* record = member(&removed, "result");
    EXPECT_EQ(json_text(member(record, "id")), id);
    EXPECT_EQ(json_text(member(record, "groupStillUsed")), "false");
    EXPECT_EQ(json_text(member(record, "droppedTabs")), "[]");
    expect_connections_push("removeConnection");
    // The file may not exist at all, which also means nothing was left behind. Otherwise the id
    // must not occur anywhere in its raw text.
    const auto secrets = server_->data() / "secrets.json";
    if (std::filesystem::exists(secrets)) {
      EXPECT_EQ(vesk::test::read_file(secrets).find(bare_id), std::string::npos);
    }
  }

};

TEST_F(ConnectionShellMethodsOverSocket, RefusalsComeBeforeAnyWork) {
  // One character over the limit of 200. The id "c" is not saved either, so getting the length
  // message shows that the length is checked before the connection is looked up.
  const std::string name(201, 'd');
  EXPECT_EQ(outcome(ask("switchDatabase", R"({"id":"c","database":")" + name + R"(","force":false})")),
            R"("refused": "The database name can be at most 200 characters")");
  EXPECT_EQ(outcome(ask("switchQueryDatabase", R"({"tab":1,"database":")" + name + R"("})")),
            R"("refused": "The database name can be at most 200 characters")");
  EXPECT_EQ(outcome(ask("switchDatabase", R"({"id":"gone","database":"x","force":false})")),
            R"("notFound": "There is no saved connection with that id")");
  // The same missing id as above, but a name of spaces counts as empty and is refused before the
  // lookup.
  EXPECT_EQ(outcome(ask("switchDatabase", R"({"id":"gone","database":"  ","force":false})")),
            R"("refused": "Choose a database to switch to")");
  EXPECT_EQ(outcome(ask("removeConnection", R"({"id":"gone","force":false})")),
            R"("notFound": "There is no saved connection with that id")");
}

TEST_F(ConnectionShellMethodsOverSocket, ACommandLineAddIsAnnouncedToTheApp) {
  const std::string file = (server_->home() / "shop.db").string();
  // SQLite accepts a zero-length file as an empty database.
  vesk::test::write_file(file, "");
  vesk::test::ProcessOptions options;
  options.env = {{"HOME", server_->home().string()}, {"PATH", "/usr/bin:/bin"}};
  // The command shares only the data folder with the server, so the push has to come from the
  // server noticing a change made there by another process.
  const auto added = vesk::test::run_process(
      {VESK_BINARY, "connection", "--data-dir", server_->data().string(), "add", "sqlite://" + file, "--name", "Shop"},
      options);
  ASSERT_EQ(added.exit_code, 0) << added.err;
  expect_connections_push("connection add");
  Value listed = ask("listConnections");
  EXPECT_NE(json_text(&listed).find(R"("Shop")"), std::string::npos) << json_text(&listed);
}

TEST_F(ConnectionShellMethodsOverSocket, PostgresSwitchCloseDisconnectReconnectAndRemove) {
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  // The address must name a database other than "postgres", or the helper stops at its first
  // comparison.
  switch_close_disconnect_and_remove(address, "postgres", "postgres");
}

// Runs one statement with the MariaDB client as the test user.
bool mariadb_admin(const std::string& address, const std::string& sql) {
  auto url = boost::urls::parse_uri(address);
  if (!url) return false;
  vesk::test::ProcessOptions options;
  // The password goes through the environment, which keeps it out of the process's argument list.
  options.env = {{"PATH", "/usr/bin:/bin"}, {"MYSQL_PWD", std::string(url->password())}};
  // Without --protocol=TCP the client would use the local socket for "localhost" and ignore the
  // port.
  const auto done = vesk::test::run_process({"/usr/bin/mysql", "--protocol=TCP", "-h", std::string(url->host()), "-P",
                                             std::string(url->port()), "-u", std::string(url->user()), "-e", sql},
                                            options);
  EXPECT_EQ(done.exit_code, 0) << done.err;
  return done.exit_code == 0;
}

TEST_F(ConnectionShellMethodsOverSocket, MariaDbSwitchCloseDisconnectReconnectAndRemove) {
  const char* address = std::getenv("VESK_TEST_MYSQL");
  if (!address) GTEST_SKIP() << "VESK_TEST_MYSQL is not set";
  // The process id keeps runs at the same time on one server from sharing, and dropping, each
  // other's database.
  const std::string other = "vt_e2e_sw_" + std::to_string(::getpid());
  ASSERT_TRUE(mariadb_admin(address, "CREATE DATABASE IF NOT EXISTS `" + other + "`"));
  switch_close_disconnect_and_remove(address, "mysql", other);
  // A failed ASSERT in the helper returns only from the helper, so the database is still dropped.
  mariadb_admin(address, "DROP DATABASE IF EXISTS `" + other + "`");
}

}  // namespace
