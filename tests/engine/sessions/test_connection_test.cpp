// Testing a connection draft: the decisions against the fake core, and one
// draft opened on the PostgreSQL test server.

#include "engine/sessions/test_connection.h"

#include <gtest/gtest.h>

#include "engine/support/engine_fixture.h"
#include "engine/support/live_engine_fixture.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

// Fixed values that serve both as the fake core's reply and as the expected outcome.
core::OpenFacts facts() {
  core::OpenFacts f;
  f.server_version = "PostgreSQL 15.4";
  f.table_count = 7;
  f.open_ms = 12;
  return f;
}

class TestConnectionTest : public test::EngineFixture {
 protected:
  // Changes the cached settings in place under their mutex, so a test can switch them between two
  // runs of the same draft.
  void set_settings(bool require_ssl, bool prod_read_only) {
    std::lock_guard guard(engine().settings->mutex);
    engine().settings->value.connections.require_ssl = require_ssl;
    engine().settings->value.safety.open_prod_read_only = prod_read_only;
  }

  // Answers the test with `reply` and keeps the request it got.
  void answer_test(core::Result<core::OpenFacts> reply) {
    // The reply is captured by value because the handler outlives this call and answers each later
    // test request too.
    core_->respond(core::CoreRequestKind::TestConnection, [this, reply](const core::CoreRequest& request) {
      std::lock_guard guard(mutex_);
      // Overwritten by each request, so sent() gives the latest one.
      sent_ = std::get<core::requests::TestConnection>(request.value).open;
      if (!reply) return test::FakeCore::Reply(std::unexpected(reply.error()));
      return test::FakeCore::Reply(core::CoreReply(*reply));
    });
  }

  // Blocks until the test has finished. With `list` false the outcome carries no databases.
  core::Result<DraftTestOutcome> run(ConnectionDraft draft, bool list = false) {
    return runtime_.block_on(test_connection(engine_, std::move(draft), list));
  }

  core::requests::OpenFields sent() {
    std::lock_guard guard(mutex_);
    return sent_;
  }

  // A new draft with no saved id, environment or SSL mode set, so each test adds just what it is
  // about.
  static ConnectionDraft remote_draft() {
    ConnectionDraft d;
    d.settings.host = "db.example.com";
    d.settings.username = "app";
    d.settings.database = "orders";
    d.is_new = true;
    return d;
  }

  std::mutex mutex_;
  core::requests::OpenFields sent_;
};

TEST_F(TestConnectionTest, ANewProductionDraftRunsAsProductionOnlyWhileProdOpensReadOnly) {
  answer_test(facts());
  ConnectionDraft draft = remote_draft();
  draft.env = Environment::Prod;
  draft.password = "typed";
  draft.trust = "SHA256:abc";

  // With production opening read-only, the new draft is tested as production and goes out with
  // VerifyFull. When that setting is turned off below, the same draft goes out with Prefer.
  set_settings(false, true);
  auto outcome = run(draft);
  ASSERT_TRUE(outcome) << core::debug_string(outcome.error());
  EXPECT_EQ(outcome->facts, facts());
  EXPECT_FALSE(outcome->databases);
  EXPECT_EQ(sent().spec.ssl, core::SslMode::VerifyFull);
  EXPECT_EQ(sent().password, "typed");
  EXPECT_EQ(sent().approved_fingerprint, "SHA256:abc");

  set_settings(false, false);
  ASSERT_TRUE(run(draft));
  EXPECT_EQ(sent().spec.ssl, core::SslMode::Prefer);

  // Nothing of a test is kept.
  auto loaded = store_->load_connections();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->connections.empty());
  EXPECT_TRUE(keychain_->items().empty());
}

TEST_F(TestConnectionTest, ADatabaseOfTheEditedConnectionWithAReadOnlyLabelMakesTheDraftProduction) {
  set_settings(false, true);
  SavedConnection saved = postgres("s1");
  saved.host = "db.example.com";
  save_connection(saved);
  // Labels one database of the saved connection, "ledger", as production. The draft itself says
  // Dev further down, so only this label can make it production.
  ASSERT_TRUE(store_->update_connection_database("s1", "ledger", Environment::Prod, std::nullopt));
  answer_test(facts());

  ConnectionDraft draft = remote_draft();
  draft.settings = saved;
  draft.saved_id = "s1";
  draft.is_new = false;
  draft.env = Environment::Dev;
  // Set by hand so that the mode in the request shows what happened to it: Prefer becomes Require,
  // not the VerifyFull a new production draft gets.
  draft.settings.ssl = core::SslMode::Prefer;
  set_settings(true, true);
  ASSERT_TRUE(run(draft));
  // Production, but an edited connection keeps its mode: Require SSL raises it.
  EXPECT_EQ(sent().spec.ssl, core::SslMode::Require);
  EXPECT_EQ(draft_test_environment(engine(), Environment::Dev, saved), Environment::Prod);
  // Without a chosen environment the label changes nothing, and the result stays empty.
  EXPECT_EQ(draft_test_environment(engine(), std::nullopt, saved), std::nullopt);
}

TEST_F(TestConnectionTest, ATlsRefusalNamesRequireSslOnlyWhenTheSettingRaisedTheMode) {
  answer_test(std::unexpected(core::VeskError(core::ErrorKind::Tls, "The server does not accept SSL")));
  ConnectionDraft draft = remote_draft();
  draft.env = Environment::Dev;

  // Require SSL lifts the draft's own mode, so the refusal is due to the setting and the message
  // says how to turn it off.
  set_settings(true, true);
  auto raised = run(draft);
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().message,
            "This server did not accept SSL. Turn off Require SSL in Settings, or set this connection's SSL to Off.");

  // The setting is off and raised nothing, so the server's own message comes through.
  set_settings(false, true);
  EXPECT_EQ(run(draft).error().message, "The server does not accept SSL");

  set_settings(true, true);
  // The draft now asks for Require by itself. The setting is on but has nothing to raise, and
  // advice to turn it off would not help.
  draft.settings.ssl = core::SslMode::Require;
  EXPECT_EQ(run(draft).error().message, "The server does not accept SSL");
}

TEST_F(TestConnectionTest, MissingSavedConnectionAndAGoneCoreEndTheTest) {
  ConnectionDraft draft = remote_draft();
  // The id is looked up before anything is sent, so an unknown one ends the test with no request
  // reaching the core.
  draft.saved_id = "nope";
  auto missing = run(draft);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "There is no saved connection with that id");
  EXPECT_TRUE(core_->kinds().empty());

  // The core takes the request and drops it without a reply, which is reported as a stopped
  // worker. The draft used here has no saved id, so it gets as far as the core.
  core_->script(core::CoreRequestKind::TestConnection, test::FakeCore::Drop{});
  auto gone = run(remote_draft());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "The database worker stopped");
}

TEST_F(TestConnectionTest, TheDatabaseListOfAnEditedConnectionCarriesItsSettings) {
  SavedConnection saved = postgres("s1");
  // The saved connection's own database is what marks "app" as the default in the list.
  saved.database = "app";
  save_connection(saved);
  // Gives "billing" a label and a read-only flag in the store. The core's entry for it carries
  // neither, so finding them in the outcome shows the two were joined by name.
  ASSERT_TRUE(store_->update_connection_database("s1", "billing", Environment::Qa, true));
  answer_test(facts());
  core::DatabaseEntry app{"app", true, 4096, std::nullopt, true};
  core::DatabaseEntry billing{"billing", false, std::nullopt, std::nullopt, true};
  // Captures the two entries by reference, which holds because both runs end before this test's
  // locals do.
  core_->respond(core::CoreRequestKind::ListDatabasesForSpec, [&](const core::CoreRequest&) {
    return test::FakeCore::Reply(core::CoreReply(std::vector<core::DatabaseEntry>{app, billing}));
  });

  ConnectionDraft draft;
  draft.settings = saved;
  draft.saved_id = "s1";
  auto outcome = runtime_.block_on(test_connection_with_databases(engine_, draft));
  ASSERT_TRUE(outcome) << core::debug_string(outcome.error());
  ASSERT_TRUE(outcome->databases);
  ASSERT_EQ(outcome->databases->size(), 2u);
  EXPECT_TRUE((*outcome->databases)[0].is_default);
  // 4096 bytes divided by 1024 gives 4.0 KB.
  EXPECT_EQ((*outcome->databases)[0].size_words, "4.0 KB");
  EXPECT_EQ((*outcome->databases)[1].label_id, "qa");
  EXPECT_TRUE((*outcome->databases)[1].read_only);

  // A new draft naming the same database marks none as the default.
  draft.saved_id.reset();
  draft.is_new = true;
  outcome = runtime_.block_on(test_connection_with_databases(engine_, draft));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE((*outcome->databases)[0].is_default);
}

class TestConnectionLiveTest : public test::LiveEngineFixture {};

TEST_F(TestConnectionLiveTest, APostgresDraftReportsItsServerAndDatabasesAndSavesNothing) {
  VESK_REQUIRE_POSTGRES(pg);
  ConnectionDraft draft;
  draft.settings.host = pg.host;
  draft.settings.port = pg.port;
  draft.settings.username = pg.user;
  draft.settings.database = pg.database;
  // The CA file is set only when the test server has one; otherwise the draft's field stays unset.
  if (!pg.ca_file.empty()) draft.settings.tls_ca_file = pg.ca_file;
  draft.password = pg.password;
  draft.is_new = true;

  // The value has two layers: the outer one says that the call finished within the time allowed,
  // the inner one is the test's own result.
  auto tested = within(test_connection(engine_, draft, false));
  ASSERT_TRUE(tested && *tested) << core::debug_string((*tested).error());
  // The server must be one whose version text contains "15".
  EXPECT_NE((*tested)->facts.server_version.find("15"), std::string::npos) << (*tested)->facts.server_version;
  EXPECT_FALSE((*tested)->databases);

  auto listed = within(test_connection_with_databases(engine_, draft));
  ASSERT_TRUE(listed && *listed) << core::debug_string((*listed).error());
  ASSERT_TRUE((*listed)->databases);
  bool found_current = false;
  for (const TestedDatabase& db : *(*listed)->databases) {
    // Takes the flag from the matching row, so the check after the loop fails both when the
    // database is not listed and when it is listed but not marked as current.
    if (db.name == pg.database) found_current = db.current;
    EXPECT_FALSE(db.is_default);
  }
  EXPECT_TRUE(found_current);

  draft.password = "wrong-password";
  auto refused = within(test_connection(engine_, draft, false));
  // The call itself has to finish; only the inner result is an error, since the server turned the
  // password away.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);

  // Looked at after two good tests and a refused one, none of which may leave a saved connection
  // behind.
  auto loaded = store_->load_connections();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->connections.empty());
}

TEST_F(TestConnectionLiveTest, AMariaDbDraftListsItsDatabases) {
  VESK_REQUIRE_MYSQL(my);
  ConnectionDraft draft;
  // MariaDB is reached through the MySQL engine kind. Its name in the version text below shows
  // which server answered.
  draft.settings.engine = core::EngineKind::MySql;
  draft.settings.host = my.host;
  draft.settings.port = my.port;
  draft.settings.username = my.user;
  draft.settings.database = my.database;
  draft.password = my.password;
  draft.env = Environment::Dev;

  auto listed = within(test_connection_with_databases(engine_, draft));
  ASSERT_TRUE(listed && *listed) << core::debug_string((*listed).error());
  EXPECT_NE((*listed)->facts.server_version.find("MariaDB"), std::string::npos) << (*listed)->facts.server_version;
  ASSERT_TRUE((*listed)->databases);
  // Starts false, so a list without the connected database fails the test as well.
  bool found_current = false;
  for (const TestedDatabase& db : *(*listed)->databases) {
    if (db.name == my.database) found_current = db.current;
  }
  EXPECT_TRUE(found_current);
}

}  // namespace
}  // namespace vesk::engine
