// `vesk connection add`'s body: refusals before anything is written, the
// choices it makes for the owner, the reports, and the test on the real
// PostgreSQL server.

#include "engine/connections/connection_add.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "engine/support/engine_fixture.h"
#include "engine/support/live_engine_fixture.h"
#include "support/scoped_env.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

struct AddRun {
  std::optional<std::string> failure;
  std::string out;
  std::string err;
};

class ConnectionAddTest : public test::EngineFixture {
 protected:
  AddRun add(ConnectionAddOptions options, std::string input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    AddRun run;
    run.failure = runtime_.block_on(run_connection_add(engine_, std::move(options), in, out, err));
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  static ConnectionAddOptions url(std::string text) {
    ConnectionAddOptions o;
    o.url = std::move(text);
    return o;
  }

  std::vector<SavedConnection> saved() {
    auto loaded = store_->load_connections();
    EXPECT_TRUE(loaded);
    return loaded ? loaded->connections : std::vector<SavedConnection>{};
  }

  void set_prod_read_only(bool on) {
    std::lock_guard guard(engine().settings->mutex);
    engine().settings->value.safety.open_prod_read_only = on;
  }
};

TEST_F(ConnectionAddTest, RefusalsStoreNothing) {
  SavedConnection existing = postgres("old");
  existing.name = "Orders";
  existing.username = "app";
  existing.port.reset();
  save_connection(existing);
  SavedConnection file;
  file.id = "f";
  file.name = "Shop";
  file.engine = core::EngineKind::Sqlite;
  file.file = "/data/shop.sqlite";
  save_connection(file);

  test::ScopedEnv empty("VESK_ADD_TEST_EMPTY", "");
  test::ScopedEnv unset("VESK_ADD_TEST_UNSET", std::nullopt);
  struct Case {
    const char* what;
    std::function<void(ConnectionAddOptions&)> change;
    std::string input;
    std::string failure;
  };
  const std::string same_server =
      "That server is already saved as \"Orders\". Its databases open from that connection, so it is not added again.";
  const std::vector<Case> cases = {
      {"stdin with line ends only", [](auto& o) { o.password_stdin = true; }, "\r\n", "stdin held no password"},
      {"empty stdin", [](auto& o) { o.password_stdin = true; }, "", "stdin held no password"},
      {"stdin not UTF-8", [](auto& o) { o.password_stdin = true; }, "\xff\xfe\n",
       "Could not read the password from stdin: stream did not contain valid UTF-8"},
      {"empty variable", [](auto& o) { o.password_env = "VESK_ADD_TEST_EMPTY"; }, "",
       "The environment variable VESK_ADD_TEST_EMPTY is not set"},
      {"unset variable", [](auto& o) { o.password_env = "VESK_ADD_TEST_UNSET"; }, "",
       "The environment variable VESK_ADD_TEST_UNSET is not set"},
      {"same server by loopback", [](auto& o) { o.url = "postgres://app@LOCALHOST:5432/other"; }, "", same_server},
      {"SSH alone is no other server",
       [](auto& o) { o.url = "postgres://app@127.0.0.1/x?ssh=ops@jump.example.com"; }, "", same_server},
      {"same file", [](auto& o) { o.url = "sqlite:///data/shop.sqlite"; }, "",
       "That file is already saved as \"Shop\"."},
      {"no environment to be had", [](auto& o) {
         o.url = "postgres://app@db.example.com/orders";
         o.env.reset();
       }, "",
       "VESK cannot tell what this server is. Say which it is: dev, qa, prod or local."},
      {"name taken", [](auto& o) { o.name = "  orders "; }, "", "The name \"Orders\" is taken. Pick another name."},
      {"SSM target with a blank", [](auto& o) { o.ssm_target = "i-12 34"; }, "",
       "The instance ID cannot have spaces."},
      {"SSM on a file", [](auto& o) {
         o.url = "sqlite:///data/new.sqlite";
         o.ssm_target = "i-1234";
       }, "", "A SQLite file opens on this Mac and needs no tunnel."},
  };
  for (const Case& c : cases) {
    ConnectionAddOptions options = url("postgres://app@127.0.0.1:5433/orders");
    options.env = Environment::Dev;
    c.change(options);
    const AddRun run = add(options, c.input);
    EXPECT_EQ(run.failure, c.failure) << c.what;
    EXPECT_TRUE(run.out.empty()) << c.what;
  }
  EXPECT_EQ(saved().size(), 2u);
  EXPECT_TRUE(keychain_->items().empty());
  EXPECT_EQ(add(url("not a url")).failure.has_value(), true);
}

TEST_F(ConnectionAddTest, ProductionServersGetVerifiedTlsAndTheReadOnlySetting) {
  struct Case {
    const char* what;
    std::string url;
    std::optional<Environment> env;
    bool prod_read_only;
    Environment expected_env;
    SslMode expected_ssl;
    bool expected_read_only;
  };
  const Case cases[] = {
      {"prod word", "postgres://app@db.prod.example.com/orders", std::nullopt, true, Environment::Prod,
       SslMode::VerifyFull, true},
      {"prod word, setting off", "postgres://app@db2.prod.example.com/orders", std::nullopt, false, Environment::Prod,
       SslMode::VerifyFull, false},
      {"mode named in the URL", "postgres://app@db3.prod.example.com/orders?sslmode=require", std::nullopt, true,
       Environment::Prod, SslMode::Require, true},
      {"given local", "postgres://app@db4.prod.example.com/orders", Environment::Local, true, Environment::Local,
       SslMode::Prefer, false},
      {"local host", "mysql://root@localhost/app", std::nullopt, true, Environment::Local, SslMode::Prefer, false},
  };
  for (const Case& c : cases) {
    set_prod_read_only(c.prod_read_only);
    ConnectionAddOptions options = url(c.url);
    options.env = c.env;
    options.name = c.what;
    const AddRun run = add(options);
    ASSERT_FALSE(run.failure) << c.what << ": " << *run.failure;
    const auto all = saved();
    const auto it = std::find_if(all.begin(), all.end(), [&](const SavedConnection& s) { return s.name == c.what; });
    ASSERT_NE(it, all.end()) << c.what;
    EXPECT_EQ(it->env, c.expected_env) << c.what;
    EXPECT_EQ(it->ssl, c.expected_ssl) << c.what;
    EXPECT_EQ(it->read_only, c.expected_read_only) << c.what;
    EXPECT_EQ(it->id.size(), 36u) << c.what;
    EXPECT_TRUE(it->group_id) << c.what;
  }
}

TEST_F(ConnectionAddTest, PasswordsFromStdinTheEnvironmentOrTheUrlWithAWarningThatNeverEchoesIt) {
  ConnectionAddOptions options = url("postgres://app:url-secret@127.0.0.1/a");
  options.name = "from url";
  AddRun run = add(options);
  ASSERT_FALSE(run.failure) << *run.failure;
  EXPECT_NE(run.err.find("--password-stdin"), std::string::npos);
  EXPECT_NE(run.err.find("--password-env"), std::string::npos);
  EXPECT_EQ(run.err.find("url-secret"), std::string::npos);
  EXPECT_EQ(run.out.find("url-secret"), std::string::npos);

  options = url("postgres://app:url-secret@127.0.0.1:5440/a");
  options.name = "from stdin";
  options.password_stdin = true;
  ASSERT_FALSE(add(options, "typed\r\nsecond line\n").failure);

  test::ScopedEnv variable("VESK_ADD_TEST_PW", "from-env");
  options = url("postgres://app@127.0.0.1:5441/a");
  options.name = "from env";
  options.password_env = "VESK_ADD_TEST_PW";
  ASSERT_FALSE(add(options).failure);

  std::map<std::string, std::string> by_name;
  for (const SavedConnection& c : saved()) {
    auto secret = store_->read_password(c.id);
    ASSERT_TRUE(secret && *secret);
    by_name[c.name] = **secret;
  }
  EXPECT_EQ(by_name, (std::map<std::string, std::string>{
                         {"from url", "url-secret"}, {"from stdin", "typed"}, {"from env", "from-env"}}));
}

TEST_F(ConnectionAddTest, ReportsAsTextAndAsOneJsonLine) {
  ConnectionAddOptions options = url("sqlite:///data/shop.sqlite");
  options.password_env = "VESK_ADD_TEST_NOPE";
  test::ScopedEnv variable("VESK_ADD_TEST_NOPE", "dropped");
  options.dry_run = true;
  options.json = true;
  AddRun run = add(options);
  ASSERT_FALSE(run.failure) << *run.failure;
  EXPECT_TRUE(run.out.starts_with(R"({"saved":false,"connection":{"id":")")) << run.out;
  EXPECT_NE(run.out.find(R"("engine":"sqlite","host":"","port":null)"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(R"("passwordSaved":false,"keychainWarning":false,"tested":null})"
                                "\n"))
      << run.out;
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(keychain_->calls().empty());

  keychain_->fail_set = "locked";
  options = url("postgres://app@127.0.0.1/a");
  options.password_env = "VESK_ADD_TEST_NOPE";
  run = add(options);
  ASSERT_FALSE(run.failure) << *run.failure;
  EXPECT_TRUE(run.out.starts_with("Saved ")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\nThe password could not be stored in the Keychain. VESK asks for it on connect.\n"))
      << run.out;
  EXPECT_EQ(saved().size(), 1u);

  options = url("mysql://root@127.0.0.1/b");
  options.dry_run = true;
  run = add(options);
  EXPECT_TRUE(run.out.starts_with("Would save ")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\nNo password was given. VESK asks for one on connect if the server needs it.\n"))
      << run.out;
}

class ConnectionAddLiveTest : public test::LiveEngineFixture {};

TEST_F(ConnectionAddLiveTest, TestingFirstReportsTheServerOrStoresNothing) {
  VESK_REQUIRE_POSTGRES(pg);
  ConnectionAddOptions options;
  options.url = "postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" + pg.database;
  if (!pg.ca_file.empty()) options.url += "?sslrootcert=" + pg.ca_file;
  test::ScopedEnv variable("VESK_ADD_TEST_PG_PW", pg.password);
  options.password_env = "VESK_ADD_TEST_PG_PW";
  options.env = Environment::Dev;
  options.test = true;
  options.json = true;

  std::istringstream in;
  std::ostringstream out, err;
  auto failure = within(run_connection_add(engine_, options, in, out, err));
  ASSERT_TRUE(failure);
  ASSERT_FALSE(*failure) << **failure;
  EXPECT_NE(out.str().find(R"("tested":{"version":")"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(R"("passwordSaved":true)"), std::string::npos) << out.str();

  // A closed port: the test fails and nothing more is stored.
  options.url = "postgres://" + pg.user + "@127.0.0.1:1/" + pg.database;
  options.name = "closed";
  std::ostringstream closed_out;
  failure = within(run_connection_add(engine_, options, in, closed_out, err));
  ASSERT_TRUE(failure && *failure);
  EXPECT_TRUE((*failure)->starts_with("The test failed, nothing was saved: ")) << **failure;
  EXPECT_TRUE(closed_out.str().empty());
  auto loaded = store_->load_connections();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->connections.size(), 1u);
}

}  // namespace
}  // namespace vesk::engine
