/*
 * Checks the step that turns picked import offers into saved connections, from refusing a bad
 * request to the message shown at the end. The first two tests run tables of cases through the
 * parameter and address helpers. The others share a fixture that writes a password file into a
 * temporary home, lists it once and keeps the offered keys. Its tests pass some of those keys to
 * the import, then look at the returned result and, where it matters, at the saved connections and
 * the test keychain. Listing has to come first, since a pick is an offer's key with an optional
 * environment.
 */
#include "engine/connection_import/import_run.h"

#include <gtest/gtest.h>

#include "engine/connections/connection_keys.h"
#include "engine/connections/keychain.h"
#include "engine/settings/settings_cache.h"
#include "engine/support/engine_fixture.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine::connection_import {
namespace {

// Rows that break two rules at once fix which one is reported: the number of picks comes before
// the path length, and the path length before the key length.
TEST(ImportParams, TheChecksInOrder) {
  const std::vector<ImportPick> too_many(1001, ImportPick{"k", std::nullopt});
  const std::vector<ImportPick> enough(1000, ImportPick{"k", std::nullopt});
  const std::string long_path(4097, 'p');
  std::string accented_800;
  // Each of these characters takes two bytes, so the key has 800 characters in 1600 bytes. Its
  // acceptance shows that the limit counts characters.
  for (int i = 0; i < 800; ++i) accented_800 += "\xc3\xa9";
  struct Case {
    const char* what;
    std::vector<ImportPick> picks;
    std::optional<std::string> path;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"1000 picks", enough, std::nullopt, std::nullopt},
      {"1001 picks before a long path", too_many, long_path,
       "The list of connections to import can hold at most 1000 entries"},
      {"a long path before a long key", {{std::string(801, 'k'), std::nullopt}}, long_path,
       "The path can be at most 4096 characters"},
      {"4096 characters of path", {}, std::string(4096, 'p') , std::nullopt},
      {"a long key", {{std::string(801, 'k'), "dev"}}, std::nullopt, "A connection key can be at most 800 characters"},
      {"800 characters of two bytes each", {{accented_800, "qa"}}, std::nullopt, std::nullopt},
      {"an environment word in capitals", {{"k", "Prod"}}, std::nullopt, "The environment must be dev, qa, prod or local"},
      {"the four words", {{"a", "dev"}, {"b", "qa"}, {"c", "prod"}, {"d", "local"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_import_params(c.picks, c.path), c.refusal);
  }
  EXPECT_EQ(check_importable_params(long_path), "The path can be at most 4096 characters");
  EXPECT_EQ(check_importable_params(std::nullopt), std::nullopt);
}

// The default port belongs to the engine: 5432 is left out for Postgres but printed for MySQL,
// whose own default is 3306. An empty user drops the "@", and an absent database drops the slash.
TEST(ImportCandidateAddress, ShowsOnlyWhatDiffersFromTheDefaults) {
  struct Case {
    core::EngineKind engine;
    const char* user;
    std::optional<std::uint16_t> port;
    std::optional<std::string> database;
    const char* address;
  };
  const Case cases[] = {
      {core::EngineKind::Postgres, "", 5432, "shop", "localhost/shop"},
      {core::EngineKind::Postgres, "", 6543, "shop", "localhost:6543/shop"},
      {core::EngineKind::MySql, "ann", 5432, std::nullopt, "ann@localhost:5432"},
      {core::EngineKind::MySql, "ann", 3306, std::nullopt, "ann@localhost"},
  };
  for (const Case& c : cases) {
    SavedConnection connection;
    connection.engine = c.engine;
    connection.host = "localhost";
    connection.username = c.user;
    connection.port = c.port;
    connection.database = c.database;
    EXPECT_EQ(import_candidate_address(connection), c.address);
  }
  SavedConnection file;
  file.engine = core::EngineKind::Sqlite;
  // SQLite is addressed by its file alone, so without a file the address is empty.
  EXPECT_EQ(import_candidate_address(file), "");
  file.file = "/data/app.db";
  EXPECT_EQ(import_candidate_address(file), "/data/app.db");
}

// A fixture home holding one password file of three servers: a local one
// (environment local) and two on other hosts (no environment).
class ConnectionImportRun : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The tests index keys_ in this line order: 0 is the local server, 1 the prod host, and 2 the
    // host with a wildcard database and no password.
    test::write_file(home_.path() / ".pgpass",
                     "127.0.0.1:5432:app:alice:local-secret\n"
                     "prod.example.com:5432:app:bob:prod-secret\n"
                     "db9.example.com:5433:*:carol:\n");
    const auto sources = list_importable_connections(engine(), std::nullopt);
    ASSERT_TRUE(sources) << sources.error().message;
    // Taken from the listing instead of written out, because a key ends in a digest of the offer's
    // settings.
    for (const ImportOffer& offer : sources->front().offers) keys_.push_back(offer.key);
    // A fatal failure in SetUp keeps the test body from running, so the tests can index keys_
    // without a check of their own.
    ASSERT_EQ(keys_.size(), 3u);
  }

  core::Result<ImportRunResult> run(std::vector<ImportPick> picks) {
    return run_connection_import(engine(), picks, std::nullopt);
  }

  SavedConnection saved_named(std::string_view name) {
    auto all = load_saved_connections(engine());
    EXPECT_TRUE(all);
    for (const SavedConnection& c : *all)
      if (c.name == name) return c;
    // FAIL and ASSERT work only in functions returning void, so a missing name is a non-fatal
    // failure here and the caller goes on with a default connection.
    ADD_FAILURE() << "no saved connection " << name;
    return {};
  }

  bool has_password(const std::string& id) {
    return keychain_->items().contains(keychain_account(id, password_secret));
  }

  test::TempDir home_;
  // Must stay below home_: members are built in declaration order, and this initializer reads the
  // path of home_.
  test::ScopedEnv env_{"VESK_IMPORT_HOME", home_.path().string()};
  std::vector<std::string> keys_;
};

TEST_F(ConnectionImportRun, SavesThePicksWithPasswordsOnlyInTheSecretStore) {
  // Five picks: two are imported, the second use of keys_[0] is dropped without being counted, and
  // both uses of the unknown key count as skipped, which gives 2 and 2.
  const auto result = run({{keys_[0], std::nullopt}, {keys_[0], "dev"}, {keys_[1], "prod"}, {"gone", std::nullopt},
                           {"gone", std::nullopt}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->imported.size(), 2u);
  EXPECT_EQ(result->skipped, 2u);
  EXPECT_FALSE(result->keychain_warning);
  EXPECT_EQ(result->message,
            "Imported 2 connections. 2 connections were skipped: they are no longer offered for import.");

  // The imported list follows the order of the picks, so entry 0 is the local server and entry 1
  // the prod one.
  const SavedConnection local = saved_named(result->imported[0].name);
  EXPECT_EQ(local.env, Environment::Local);  // the repeated pick's "dev" came too late
  EXPECT_FALSE(local.read_only);
  const SavedConnection prod = saved_named(result->imported[1].name);
  EXPECT_EQ(prod.env, Environment::Prod);
  EXPECT_TRUE(prod.read_only);  // prod opens read-only by default
  EXPECT_TRUE(has_password(local.id));
  EXPECT_TRUE(has_password(prod.id));

  // Nothing of a password reaches the state database.
  const std::string db = test::read_file(dir_.path() / "vesk.db");
  EXPECT_EQ(db.find("local-secret"), std::string::npos);
  EXPECT_EQ(db.find("prod-secret"), std::string::npos);
}

TEST_F(ConnectionImportRun, ProdStaysWritableWhenTheSettingIsOff) {
  {
    // The inner block ends the lock before the import starts, so the test does not hold the
    // settings mutex during the run.
    std::lock_guard lock(engine_->settings->mutex);
    engine_->settings->value.safety.open_prod_read_only = false;
  }
  const auto result = run({{keys_[1], "prod"}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(saved_named(result->imported[0].name).read_only);
}

TEST_F(ConnectionImportRun, ACandidateWithoutAnEnvironmentStopsTheRunBeforeAnySave) {
  // The first pick could be saved as it is, since its environment is known. The empty list below
  // shows that the environments of all picks are settled before the first save.
  const auto result = run({{keys_[0], std::nullopt}, {keys_[2], std::nullopt}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, core::ErrorKind::Other);
  EXPECT_TRUE(result.error().message.starts_with("Pick an environment for ")) << result.error().message;
  EXPECT_TRUE(load_saved_connections(engine())->empty());
}

TEST_F(ConnectionImportRun, ARefusedPasswordIsAWarningAndAnEmptyListReadsNothing) {
  // Makes the keychain refuse new secrets. The run still succeeds and counts the connection as
  // imported; only the flag and the second sentence of the message tell of the lost password.
  keychain_->fail_set = "locked";
  const auto result = run({{keys_[0], std::nullopt}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->keychain_warning);
  EXPECT_EQ(result->message, "Imported 1 connection. Some passwords could not be stored in the Keychain.");

  // Answered before discovery, which would refuse this path.
  const auto nothing = run_connection_import(engine(), {}, std::string("relative/path"));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->message, "Nothing was imported.");
  EXPECT_EQ(nothing->skipped, 0u);
}

}  // namespace
}  // namespace vesk::engine::connection_import
