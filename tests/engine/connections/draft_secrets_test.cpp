/*
 * Checks how a connection draft is made ready for a connection test: which password and SSH secret
 * it uses, and which SSL mode. A typed secret comes before a stored one, and a stored one is used
 * only while the address it was saved for is unchanged. The SSL mode can be tightened by the rule
 * for new production connections or by the Require SSL setting. If the setting did so and the
 * server then refuses TLS, a separate function rewrites the error to name that setting.
 */
#include "engine/connections/draft_secrets.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/store/connection_rows.h"
#include "engine/support/store_fixture.h"

namespace vesk::engine {
namespace {

class DraftSecretsTest : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    saved_.id = "s1";
    saved_.name = "Orders";
    saved_.host = "db.example.com";
    saved_.username = "app";
    // Signing in with a key file gives the stored SSH secret a use. The cases below switch to
    // other kinds of sign-in, for which it must not be reused.
    saved_.ssh = SshSettings{"jump.example.com", 22, "ops", SshAuth::key("/keys/id")};
    ASSERT_TRUE(store_->upsert_connection(saved_, SecretChange::set("stored-pw"), SecretChange::set("stored-pass")));
  }

  // A draft that edits `saved_` without changing it.
  ConnectionDraft edit() const {
    ConnectionDraft d;
    d.settings = saved_;
    d.saved_id = saved_.id;
    return d;
  }

  SavedConnection saved_;
};

// The two secrets are judged apart. The database password depends on engine, host, port and user,
// the SSH secret on the jump host, its port, its user and the kind of sign-in. A new database host
// therefore drops only the password. Hosts are compared exactly, so even a change of case means
// typing the password again, and a stored password does not reach an address it was not saved for.
TEST_F(DraftSecretsTest, StoredSecretsAreReusedOnlyForAnUnchangedAddress) {
  struct Case {
    const char* what;
    std::function<void(ConnectionDraft&)> change;
    std::optional<std::string> password;
    std::optional<std::string> ssh_secret;
  };
  const std::vector<Case> cases = {
      {"only the name changed", [](ConnectionDraft& d) { d.settings.name = "Renamed"; }, "stored-pw", "stored-pass"},
      {"an empty port stands for 5432", [](ConnectionDraft& d) { d.settings.port.reset(); }, "stored-pw",
       "stored-pass"},
      {"the explicit default port", [](ConnectionDraft& d) { d.settings.port = 5432; }, "stored-pw", "stored-pass"},
      {"another host", [](ConnectionDraft& d) { d.settings.host = "db2.example.com"; }, std::nullopt, "stored-pass"},
      {"another port", [](ConnectionDraft& d) { d.settings.port = 5433; }, std::nullopt, "stored-pass"},
      {"another user", [](ConnectionDraft& d) { d.settings.username = "root"; }, std::nullopt, "stored-pass"},
      {"another engine", [](ConnectionDraft& d) { d.settings.engine = core::EngineKind::MySql; }, std::nullopt,
       "stored-pass"},
      {"host differs by case", [](ConnectionDraft& d) { d.settings.host = "DB.example.com"; }, std::nullopt,
       "stored-pass"},
      {"marked new", [](ConnectionDraft& d) { d.is_new = true; }, std::nullopt, "stored-pass"},
      {"typed secrets win", [](ConnectionDraft& d) { d.password = "typed"; d.ssh_secret = "typed-ssh"; }, "typed",
       "typed-ssh"},
      {"another jump host", [](ConnectionDraft& d) { d.settings.ssh->host = "jump2"; }, "stored-pw", std::nullopt},
      {"another jump port", [](ConnectionDraft& d) { d.settings.ssh->port = 2222; }, "stored-pw", std::nullopt},
      {"another jump user", [](ConnectionDraft& d) { d.settings.ssh->user = "root"; }, "stored-pw", std::nullopt},
      {"password sign-in now", [](ConnectionDraft& d) { d.settings.ssh->auth = SshAuth::password(); }, "stored-pw",
       std::nullopt},
      {"agent drops a typed SSH secret",
       [](ConnectionDraft& d) {
         // The agent signs in without a secret from the draft, so even a typed one is dropped.
         d.settings.ssh->auth = SshAuth::agent();
         d.ssh_secret = "typed-ssh";
       },
       "stored-pw", std::nullopt},
      {"no SSH drops a typed SSH secret",
       [](ConnectionDraft& d) {
         // Without a tunnel there is nothing the SSH secret could be used for.
         d.settings.ssh.reset();
         d.ssh_secret = "typed-ssh";
       },
       "stored-pw", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each row changes a fresh copy, so the changes do not add up from row to row.
    ConnectionDraft draft = edit();
    c.change(draft);
    auto resolved = resolve_draft_secrets(*store_, draft, saved_, false);
    ASSERT_TRUE(resolved) << c.what;
    EXPECT_EQ(resolved->password, c.password) << c.what;
    EXPECT_EQ(resolved->ssh_secret, c.ssh_secret) << c.what;
  }

  // Without a saved connection there is nothing to look up. That is no error: the draft resolves
  // with both secrets absent.
  ConnectionDraft fresh = edit();
  fresh.saved_id.reset();
  auto unsaved = resolve_draft_secrets(*store_, fresh, std::nullopt, false);
  ASSERT_TRUE(unsaved);
  EXPECT_FALSE(unsaved->password);
  EXPECT_FALSE(unsaved->ssh_secret);
}

// Require SSL is on in this call, yet nothing is raised, since a file has no connection to
// encrypt.
TEST_F(DraftSecretsTest, SqliteSendsNoPasswordEvenATypedOne) {
  ConnectionDraft draft;
  draft.settings.engine = core::EngineKind::Sqlite;
  draft.settings.file = "/data/shop.sqlite";
  draft.password = "typed";
  auto resolved = resolve_draft_secrets(*store_, draft, std::nullopt, true);
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->password);
  EXPECT_FALSE(resolved->require_ssl_raised);
}

TEST_F(DraftSecretsTest, AFailingSecretStoreIsTheKeychainFailure) {
  keychain_->fail_get = "locked";
  auto resolved = resolve_draft_secrets(*store_, edit(), saved_, false);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message, "Could not read the saved password from the Keychain");

  // A typed password does not avoid the failure, because the stored SSH secret still has to be
  // read.
  ConnectionDraft typed = edit();
  typed.password = "typed";
  resolved = resolve_draft_secrets(*store_, typed, saved_, false);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message, "Could not read the saved password from the Keychain");
}

// Two rules meet here. A new production draft for a remote host goes from Prefer or Require to
// VerifyFull, unless the mode was chosen by hand. Require SSL lifts Prefer to Require, except for
// local drafts and loopback hosts. Off is left alone by both. The raised flag is set only when
// Require SSL made the change, so the last row, already at VerifyFull through the production rule,
// reports false.
TEST_F(DraftSecretsTest, SslModeOfTheTestedDraft) {
  struct Case {
    const char* what;
    std::optional<Environment> env;
    const char* host;
    SslMode ssl;
    bool touched;
    bool saved;
    bool require_ssl;
    SslMode expected;
    bool raised;
  };
  const Case cases[] = {
      {"new remote production", Environment::Prod, "db.example.com", SslMode::Prefer, false, false, false,
       SslMode::VerifyFull, false},
      {"new remote production at require", Environment::Prod, "db.example.com", SslMode::Require, false, false, true,
       SslMode::VerifyFull, false},
      {"production on this machine", Environment::Prod, "localhost", SslMode::Prefer, false, false, false,
       SslMode::Prefer, false},
      {"chosen by hand", Environment::Prod, "db.example.com", SslMode::Prefer, true, false, false, SslMode::Prefer,
       false},
      {"an edited connection", Environment::Prod, "db.example.com", SslMode::Prefer, false, true, false,
       SslMode::Prefer, false},
      {"production at off", Environment::Prod, "db.example.com", SslMode::Off, false, false, true, SslMode::Off,
       false},
      {"development", Environment::Dev, "db.example.com", SslMode::Prefer, false, false, false, SslMode::Prefer,
       false},
      {"Require SSL raises prefer", Environment::Dev, "db.example.com", SslMode::Prefer, false, false, true,
       SslMode::Require, true},
      {"already require", Environment::Dev, "db.example.com", SslMode::Require, false, false, true,
       SslMode::Require, false},
      {"Require SSL spares local drafts", Environment::Local, "db.example.com", SslMode::Prefer, false, false, true,
       SslMode::Prefer, false},
      {"Require SSL spares loopback", Environment::Dev, "127.0.0.1", SslMode::Prefer, false, false, true,
       SslMode::Prefer, false},
      {"Require SSL on a production draft at verify-full", Environment::Prod, "db.example.com", SslMode::Prefer, false,
       false, true, SslMode::VerifyFull, false},
  };
  for (const Case& c : cases) {
    ConnectionDraft draft = edit();
    draft.env = c.env;
    draft.settings.host = c.host;
    draft.settings.ssl = c.ssl;
    draft.ssl_touched = c.touched;
    // A new draft is told by its missing saved id together with the nullopt passed below, so the
    // two are changed together.
    if (!c.saved) draft.saved_id.reset();
    auto resolved =
        resolve_draft_secrets(*store_, draft, c.saved ? std::optional(saved_) : std::nullopt, c.require_ssl);
    ASSERT_TRUE(resolved) << c.what;
    EXPECT_EQ(resolved->spec.ssl, c.expected) << c.what;
    EXPECT_EQ(resolved->require_ssl_raised, c.raised) << c.what;
  }
}

TEST(ExplainTlsRefusal, NamesTheSettingOnlyForARaisedTlsFailure) {
  core::VeskError tls(core::ErrorKind::Tls, "The server does not support SSL");
  // A hint of its own shows that only the message is replaced and the rest of the error is kept.
  tls.hint = "keep me";
  const core::VeskError swapped = explain_tls_refusal(true, tls);
  EXPECT_EQ(swapped.message,
            "This server did not accept SSL. Turn off Require SSL in Settings, or set this connection's SSL to Off.");
  EXPECT_EQ(swapped.hint, tls.hint);
  // If the setting did not raise the mode, advice to turn it off would mislead, so the server's
  // message stays.
  EXPECT_EQ(explain_tls_refusal(false, tls).message, tls.message);
  // A refused connection has nothing to do with SSL, so its message stays even when the mode was
  // raised.
  const core::VeskError refused(core::ErrorKind::Unreachable, "Connection refused");
  EXPECT_EQ(explain_tls_refusal(true, refused).message, refused.message);
}

}  // namespace
}  // namespace vesk::engine
