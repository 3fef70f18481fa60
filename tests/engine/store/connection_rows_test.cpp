/*
 * Tests how saved connections are stored: rows in a SQLite database, and their secrets in a
 * separate keychain. The first tests use a fake keychain that can be told to fail, plus a raw
 * database handle that plants or reads rows past the store. The later ones use a file keychain and
 * throw out of a save or removal at a chosen point, then reopen the folder as a new start would. A
 * save stages its secrets, commits rows with a marker, then moves the secrets to their accounts.
 * settle_connection_secrets finishes or undoes whatever was cut.
 */
#include "engine/store/connection_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/connections/file_keychain.h"
#include "engine/connections/keychain.h"
#include "engine/owner_files/stale_parts.h"
#include "engine/store/connection_batch.h"
#include "engine/store/store.h"
#include "engine/store/ui_state.h"
#include "engine/store/unsaved_secrets.h"
#include "engine/support/store_fixture.h"

namespace vesk::engine {
namespace {

using Calls = std::vector<test::FakeKeychain::Call>;

// Builds a complete PostgreSQL connection whose name comes from its id. Tests change single fields
// of it, so whatever they leave alone is the same before and after a save.
SavedConnection server(std::string id, std::optional<std::string> database = std::nullopt) {
  SavedConnection c;
  c.id = id;
  c.name = "Name " + id;
  c.env = Environment::Dev;
  c.engine = core::EngineKind::Postgres;
  c.host = "db.example.com";
  c.username = "app";
  c.database = std::move(database);
  return c;
}

class ConnectionRows : public test::StoreFixture {
 protected:
  // By default both secrets are left as they are. ASSERT_TRUE returns from this helper only, so a
  // test body goes on after a failed save.
  void upsert(const SavedConnection& c, SecretChange password = SecretChange::keep(),
              SecretChange ssh = SecretChange::keep()) {
    auto done = store_->upsert_connection(c, password, ssh);
    ASSERT_TRUE(done) << debug_string(done.error());
  }
  // On failure it records the error and hands back an empty result, so the caller can go on
  // reading it.
  LoadedConnections load() {
    auto loaded = store_->load_connections();
    EXPECT_TRUE(loaded) << debug_string(loaded.error());
    return loaded ? std::move(*loaded) : LoadedConnections{};
  }
};

TEST_F(ConnectionRows, EveryFieldRoundTripsAndRowsComeInPositionNameIdOrder) {
  // Fills nearly every optional field, since a column that is dropped or swapped shows up only
  // when it holds a value. The file path is covered by the SQLite connection below.
  auto full = server("c3", "orders");
  full.name = "Alpha";
  full.label = "blue";
  full.env = Environment::Prod;
  full.engine = core::EngineKind::MySql;
  full.port = 3307;
  full.ssl = SslMode::VerifyFull;
  full.read_only = true;
  full.position = 1;
  full.ssh = SshSettings{"bastion", 2222, "ops", SshAuth::key("/keys/id_ed25519")};
  full.tls_ca_file = "/ca.pem";
  full.tls_client_cert = "/cert.pem";
  full.tls_client_key = "/key.pem";
  full.tls_server_name = "db.internal";
  full.time_zone = "UTC";
  full.group_id = "g1";
  full.ssm = SsmSettings{"i-123", "prod", "eu-west-1", 15432};

  // Same name and position as the one before, so only the id can put c2 ahead of c3.
  auto agent = server("c2");
  agent.name = "Alpha";
  agent.position = 1;
  agent.ssh = SshSettings{"jump", 22, "me", SshAuth::agent()};
  auto password = server("c1");
  password.position = 0;
  password.name = "Zed";
  password.ssh = SshSettings{"jump", 22, "me", SshAuth::password()};
  auto lite = server("c0");
  lite.engine = core::EngineKind::Sqlite;
  lite.file = "/tmp/x.sqlite";
  lite.position = 2;
  // The optional SSM fields are left out here and must come back as absent, not as empty text or
  // zero.
  lite.ssm = SsmSettings{"i-9", std::nullopt, std::nullopt, std::nullopt};

  // Saved in another order than the expected one, so rows returned as they were inserted would
  // fail the comparison.
  for (const auto& c : {full, agent, password, lite}) upsert(c);
  const auto loaded = load();
  EXPECT_TRUE(loaded.damaged.empty());
  // Position 0 first; equal positions by name, then by id.
  EXPECT_EQ(loaded.connections, (std::vector<SavedConnection>{password, agent, full, lite}));
}

TEST_F(ConnectionRows, DamagedRowsAreSetAsideAndTheRestLoad) {
  upsert(server("good"));
  // Written straight into the table, since these rows must hold values that a SavedConnection
  // cannot express, such as an unknown engine or a missing SSH port.
  raw_->exec(
      "INSERT INTO connections (id, name, env, engine, port, ssh_host, ssh_port, ssh_user, ssh_auth, ssh_key_path) "
      "VALUES "
      "('e1', 'Engine', 'dev', 'oracle', NULL, NULL, NULL, NULL, NULL, NULL),"
      "('e2', 'Env', 'staging', 'postgres', NULL, NULL, NULL, NULL, NULL, NULL),"
      "('e3', 'NoPort', 'dev', 'postgres', NULL, 'jump', NULL, 'u', 'agent', NULL),"
      "('e4', 'NoUser', 'dev', 'postgres', NULL, 'jump', 22, NULL, 'agent', NULL),"
      "('e5', 'KeyNoPath', 'dev', 'postgres', NULL, 'jump', 22, 'u', 'key', NULL),"
      "('e6', 'NoMethod', 'dev', 'postgres', NULL, 'jump', 22, 'u', NULL, NULL),"
      "('e7', 'BigPort', 'dev', 'postgres', 70000, NULL, NULL, NULL, NULL, NULL),"
      "(NULL, 'NullId', 'dev', 'postgres', NULL, NULL, NULL, NULL, NULL, NULL),"
      "('e9', 'Leftover', 'dev', 'postgres', NULL, NULL, NULL, 'u', 'key', NULL);"
      "UPDATE connections SET ssl = 'VERIFY-CA' WHERE id = 'good';"
      "INSERT INTO connections (id, name, env, engine) VALUES ('fine', 'Fine', 'qa', 'mysql');");
  const auto loaded = load();
  ASSERT_EQ(loaded.connections.size(), 2u);
  EXPECT_EQ(loaded.connections[0].id, "fine");
  EXPECT_EQ(loaded.connections[1].id, "e9");
  // The row has an SSH user and method but no host. Without a host the other SSH columns are
  // ignored, so the connection loads without SSH instead of counting as damaged.
  EXPECT_FALSE(loaded.connections[1].ssh);

  std::map<std::string, std::string> damaged;
  // The name is part of the key because the row with a NULL id is reported with an empty one.
  for (const auto& d : loaded.damaged) damaged[d.id + "/" + d.name] = d.message;
  EXPECT_EQ(damaged["e1/Engine"], "saved data is damaged: engine oracle");
  EXPECT_EQ(damaged["e2/Env"], "saved data is damaged: env staging");
  EXPECT_EQ(damaged["e3/NoPort"], "saved data is damaged: SSH port");
  EXPECT_EQ(damaged["e4/NoUser"], "saved data is damaged: SSH user");
  EXPECT_EQ(damaged["e5/KeyNoPath"], "saved data is damaged: SSH authentication");
  EXPECT_EQ(damaged["e6/NoMethod"], "saved data is damaged: SSH authentication");
  EXPECT_EQ(damaged["good/Name good"], "saved data is damaged: ssl VERIFY-CA");
  // 70000 does not fit a port, and this is reported as a database error, not as damaged data. The
  // NULL id below goes the same way.
  EXPECT_TRUE(damaged["e7/BigPort"].starts_with("local database: ")) << damaged["e7/BigPort"];
  EXPECT_TRUE(damaged["/NullId"].starts_with("local database: ")) << damaged["/NullId"];
  // Looking up a missing key would add it to the map, so nine holds only if no row beyond the nine
  // checked above was set aside.
  EXPECT_EQ(damaged.size(), 9u);
}

TEST_F(ConnectionRows, NewServerConnectionAttachesItsEnvironmentToItsDatabase) {
  auto without = server("a");
  without.env = Environment::Qa;
  upsert(without);
  auto with = server("b", "shop");
  with.env = Environment::Prod;
  with.read_only = true;
  upsert(with);
  auto lite = server("c", "main");
  lite.engine = core::EngineKind::Sqlite;
  upsert(lite);

  // "a" has no database to attach its environment to, so it is marked as pending. "b" has one and
  // is settled at once. SQLite connections take no part in this, even with a database name set.
  EXPECT_EQ(raw_->rows("SELECT id, legacy_env_pending FROM connections ORDER BY id"),
            (std::vector<std::string>{"a|1", "b|0", "c|0"}));
  // The columns are connection, database, environment, read-only and hidden. Only "b" gets a row,
  // with its Prod and read-only values copied.
  EXPECT_EQ(raw_->rows("SELECT * FROM connection_databases"), (std::vector<std::string>{"b|shop|prod|1|0"}));
}

TEST_F(ConnectionRows, NewDefaultDatabaseWithItsOwnEnvironmentOverridesTheRecord) {
  upsert(server("a", "old"));
  // The database already has its own row, Prod and read-only, before the connection is pointed at
  // it.
  raw_->exec("INSERT INTO connection_databases VALUES ('a', 'new', 'prod', 1, 0)");
  auto moved = server("a", "new");
  moved.env = Environment::Dev;
  upsert(moved);
  // The save asked for Dev, but the values of the existing database row win and are copied back
  // into the connection: prod followed by 1.
  EXPECT_EQ(raw_->scalar("SELECT env || read_only FROM connections"), "prod1");
  EXPECT_EQ(raw_->scalar("SELECT env || read_only FROM connection_databases WHERE name = 'new'"), "prod1");
}

TEST_F(ConnectionRows, ChangedEnvironmentOfTheSameDatabaseIsWrittenToItsRow) {
  upsert(server("a", "shop"));
  // Hiding the database first shows that the save updates the row instead of replacing it: the
  // result has qa with hidden still 1.
  raw_->exec("UPDATE connection_databases SET hidden = 1");
  auto changed = server("a", "shop");
  changed.env = Environment::Qa;
  upsert(changed);
  EXPECT_EQ(raw_->rows("SELECT * FROM connection_databases"), (std::vector<std::string>{"a|shop|qa|0|1"}));
}

TEST_F(ConnectionRows, NameOnlyChangeWritesNoDatabaseRowAndUpsertKeepsColourAndPendingFlag) {
  upsert(server("a", "shop"));
  // With the database row removed, a save that wrote it needlessly would bring it back and be
  // noticed. Colour and the pending flag are set directly in the table because the save must leave
  // both columns alone.
  raw_->exec("DELETE FROM connection_databases; UPDATE connections SET color = 'Teal', legacy_env_pending = 1");
  auto renamed = server("a", "shop");
  renamed.name = "Renamed";
  upsert(renamed);
  EXPECT_TRUE(raw_->rows("SELECT * FROM connection_databases").empty());
  EXPECT_EQ(raw_->scalar("SELECT name || color || legacy_env_pending FROM connections"), "RenamedTeal1");
}

TEST_F(ConnectionRows, SecretsFollowTheSignInMethod) {
  auto c = server("a");
  c.ssh = SshSettings{"jump", 22, "me", SshAuth::password()};
  // The SSH secret's account depends on the method: ssh-password for password sign-in,
  // ssh-passphrase for a key.
  upsert(c, SecretChange::set("pw"), SecretChange::set("sshpw"));
  EXPECT_EQ(keychain_->items(), (std::map<std::string, std::string>{{"a:password", "pw"}, {"a:ssh-password", "sshpw"}}));

  // Password to Agent: the SSH password is stale and goes.
  c.ssh->auth = SshAuth::agent();
  // The agent method has no secret to store, so the value passed in is dropped as well as the old
  // one being removed.
  upsert(c, SecretChange::keep(), SecretChange::set("ignored"));
  EXPECT_EQ(keychain_->items(), (std::map<std::string, std::string>{{"a:password", "pw"}}));

  // Key to Key keeps the passphrase unless told to clear it.
  c.ssh->auth = SshAuth::key("/k");
  // Clears the database password and stores the passphrase in the same save, which shows that the
  // two changes are independent.
  upsert(c, SecretChange::clear(), SecretChange::set("phrase"));
  upsert(c);
  EXPECT_EQ(keychain_->items(), (std::map<std::string, std::string>{{"a:ssh-passphrase", "phrase"}}));
  upsert(c, SecretChange::keep(), SecretChange::clear());
  EXPECT_TRUE(keychain_->items().empty());
}

TEST_F(ConnectionRows, SecretStoreFailureIsReportedAfterTheRowIsSaved) {
  // Makes each write to the keychain fail while the database goes on working.
  keychain_->fail_set = "The keychain is locked";
  auto done = store_->upsert_connection(server("a"), SecretChange::set("pw"), SecretChange::keep());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().what(), "keychain: The keychain is locked");
  // The save returned an error, yet the row is there. A caller must not read the error as "nothing
  // was saved".
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM connections"), "1");

  // A stale secret that cannot be removed does not fail the save.
  keychain_->fail_set.reset();
  auto c = server("b");
  c.ssh = SshSettings{"jump", 22, "me", SshAuth::password()};
  upsert(c);
  // Set only after the first save, so that the failure hits the removal of the old SSH password
  // when the method changes to agent.
  keychain_->fail_delete = "denied";
  c.ssh->auth = SshAuth::agent();
  EXPECT_TRUE(store_->upsert_connection(c, SecretChange::keep(), SecretChange::keep()));
}

TEST_F(ConnectionRows, RefusedRowsLeaveTheSecretsAsTheyWere) {
  auto c = server("a");
  c.ssh = SshSettings{"jump", 22, "me", SshAuth::password()};
  upsert(c, SecretChange::set("pw"), SecretChange::set("sshpw"));
  // RAISE(FAIL) stops the statement without ending the transaction, so anything written earlier in
  // it goes only if the store rolls it back.
  raw_->exec("CREATE TRIGGER refuse BEFORE UPDATE ON connections BEGIN SELECT RAISE(FAIL, 'no room'); END");
  c.host = "other.example.com";
  ASSERT_FALSE(store_->upsert_connection(c, SecretChange::clear(), SecretChange::set("changed")));
  // One secret was to be cleared and the other replaced. Both keep their old value because the row
  // they belong to was not changed.
  EXPECT_EQ(keychain_->items(), (std::map<std::string, std::string>{{"a:password", "pw"}, {"a:ssh-password", "sshpw"}}));
  EXPECT_EQ(raw_->scalar("SELECT host FROM connections"), "db.example.com");
  // No marker may remain either, or a later settle would act on a save that never happened.
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM ui_state"), "0");
}

TEST_F(ConnectionRows, DeleteRemovesRowsBeforeSecrets) {
  upsert(server("a", "shop"), SecretChange::set("pw"));
  // Only the removal of secrets is refused, so the rows go and the password stays behind.
  keychain_->fail_delete = "denied";
  auto done = store_->delete_connection("a");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().what(), "keychain: denied");
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM connections"), "0");
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM connection_databases"), "0");
  // Committed with the rows, the marker says what is left to clear.
  EXPECT_EQ(raw_->scalar("SELECT key FROM ui_state"), "secrets.staged.a");

  keychain_->fail_delete.reset();
  keychain_->clear_calls();
  // The connection's row is already gone, but deleting the same id again still clears its secrets
  // and then the marker. That makes the removal safe to repeat after a failure.
  ASSERT_TRUE(store_->delete_connection("a"));
  EXPECT_TRUE(keychain_->items().empty());
  // All three accounts are cleared, although only the password was ever stored. The method is not
  // consulted, so a leftover from an earlier one goes too.
  EXPECT_EQ(keychain_->calls(), (Calls{{"delete", "a:password"}, {"delete", "a:ssh-password"},
                                       {"delete", "a:ssh-passphrase"}}));
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM ui_state"), "0");
  // Removing an id that was never saved is not an error.
  EXPECT_TRUE(store_->delete_connection("unknown"));

  // An id another program stored as a blob is removed like the text the
  // owner saw listed.
  upsert(server("b"), SecretChange::set("pw"));
  // A blob and a text with the same bytes do not compare equal in SQLite, so a plain comparison
  // with the id would leave this row in place.
  raw_->exec("UPDATE connections SET id = CAST(id AS BLOB)");
  ASSERT_TRUE(store_->delete_connection("b"));
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM connections"), "0");
  EXPECT_TRUE(keychain_->items().empty());
}

TEST_F(ConnectionRows, EnvironmentAndPendingFlagStatements) {
  upsert(server("a"));
  // A new server connection without a database starts out as pending. An unknown id reads as
  // false, not as an error.
  EXPECT_EQ(store_->legacy_env_pending("a").value(), true);
  EXPECT_EQ(store_->legacy_env_pending("zz").value(), false);
  // Returns whether the flag was set before the call, so the second call gives false.
  EXPECT_EQ(store_->clear_legacy_env_pending("a").value(), true);
  EXPECT_EQ(store_->clear_legacy_env_pending("a").value(), false);

  ASSERT_TRUE(store_->set_connection_env("a", Environment::Prod, true));
  ASSERT_TRUE(store_->set_connection_env("a", std::nullopt, std::nullopt));
  // With neither value given, the environment ends as dev although Prod was set just before, while
  // read_only keeps its 1.
  EXPECT_EQ(raw_->scalar("SELECT env || read_only FROM connections"), "dev1");
  EXPECT_TRUE(store_->set_connection_env("zz", Environment::Qa, false));
}

TEST_F(ConnectionRows, ReadingSavedSecrets) {
  keychain_->put("c1:password", "pw");
  keychain_->put("c1:ssh-passphrase", "phrase");

  // Secrets belong to the connection and not to one of its databases, so "c1@shop" reads the
  // accounts of "c1".
  auto both = read_saved_secret(*store_, "c1@shop", SshAuth::Method::Key, core::EngineKind::Postgres);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->password, "pw");
  EXPECT_EQ(both->ssh_secret, "phrase");

  keychain_->clear_calls();
  // SQLite has no password and no SSH method is given, so there is nothing to read. The empty call
  // list proves that the keychain was not even asked, which on a real one could prompt the user.
  auto lite = read_saved_secret(*store_, "c1", std::nullopt, core::EngineKind::Sqlite);
  ASSERT_TRUE(lite);
  EXPECT_FALSE(lite->password || lite->ssh_secret);
  EXPECT_TRUE(keychain_->calls().empty());

  keychain_->fail_get = "locked";
  // The password is read for a server engine, and the agent method has no secret, so the failure
  // can only be the password's.
  auto failed = read_saved_secret(*store_, "c1", SshAuth::Method::Agent, core::EngineKind::MySql);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not read the saved password from the Keychain");
  EXPECT_FALSE(failed.error().hint);
  // SQLite skips the password, so the same keychain failure now surfaces for the SSH secret, with
  // its own message.
  auto ssh_failed = read_saved_secret(*store_, "c1", SshAuth::Method::Password, core::EngineKind::Sqlite);
  ASSERT_FALSE(ssh_failed);
  EXPECT_EQ(ssh_failed.error().message, "Could not read the saved SSH secret from the Keychain");

  auto password = store_->read_password("c1");
  ASSERT_FALSE(password);
  // The store gives the keychain's own text with a prefix. The friendlier messages above come from
  // read_saved_secret.
  EXPECT_EQ(password.error().what(), "keychain: locked");
  keychain_->fail_get.reset();
  EXPECT_EQ(store_->read_ssh_secret("c1", SshAuth::Method::Key).value(), std::optional<std::string>("phrase"));
  keychain_->clear_calls();
  // Agent sign-in answers with no secret and does not touch the keychain.
  EXPECT_EQ(store_->read_ssh_secret("c1", SshAuth::Method::Agent).value(), std::nullopt);
  EXPECT_TRUE(keychain_->calls().empty());
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

// Every secret in the file, by account.
std::map<std::string, std::string> secret_items(FileKeychain& keychain) {
  // Comparing the whole map also catches accounts nobody expected, such as a staged secret that
  // was never moved or removed.
  std::map<std::string, std::string> items;
  auto accounts = keychain.accounts();
  EXPECT_TRUE(accounts);
  for (const auto& account : accounts.value_or(std::vector<std::string>{})) {
    // Splits at the last colon, so an id that holds a colon itself stays in one piece.
    const auto colon = account.rfind(':');
    items[account] = keychain.get_secret(account.substr(0, colon), account.substr(colon + 1)).value().value_or("");
  }
  return items;
}

// Thrown by the fault hook to leave a save midway. It is unrelated to std::exception, so a handler
// for that type does not stop it, and EXPECT_THROW can ask for exactly this one.
struct Cut {};

// The saves below are cut short in this process, standing for a process
// killed there: their writer no longer runs.
bool nothing_runs(pid_t) { return false; }

// Another process settles the folder while a save is under way, after the
// save staged its password and after its rows committed. While the saving
// process runs, the settle leaves its work alone and the password lands. A
// settle that takes the save's staged password all the same (its writer
// read as gone) makes the save say so: the row stands without a password,
// never with a false "saved".
TEST(ConnectionSaveCut, ASettleBesideARunningSaveLeavesItsSecretsAlone) {
  struct Case {
    std::string what;
    ConnectionSavePoint point;
    bool writer_runs;
    bool saved;
  };
  // The first two cases differ in the moment of the settle, the third in whether the writer seems
  // alive. Only a writer that reads as gone loses its staged password.
  const Case cases[] = {
      {"settled after staging", ConnectionSavePoint::Staged, true, true},
      {"settled after the commit", ConnectionSavePoint::Committed, true, true},
      {"staged password taken", ConnectionSavePoint::Staged, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    auto keychain = std::make_shared<FileKeychain>(dir.path());
    auto store = Store::open(dir.path() / "vesk.db", keychain);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->upsert_connection(server("old"), SecretChange::set("kept"), SecretChange::keep()));
    // Both sides are wrapped in the same std::function type so that the conditional has one type.
    // process_running really looks at the process, and since the save runs in this one, it finds
    // its writer alive.
    const std::function<bool(pid_t)> running = c.writer_runs ? std::function<bool(pid_t)>(process_running)
                                                             : std::function<bool(pid_t)>(nothing_runs);
    bool settled = false;
    // The hook runs inside upsert_connection, so the settle happens in the middle of that save.
    // The flag is set before the settle starts, which limits it to one run per case.
    set_connection_save_fault([&](ConnectionSavePoint at) {
      if (at != c.point || settled) return;
      settled = true;
      EXPECT_TRUE(settle_connection_secrets(**store, *keychain, running));
    });
    auto saved = (*store)->upsert_connection(server("new"), SecretChange::set("s3cret"), SecretChange::keep());
    // The hook holds references to locals of this loop, so it has to be removed before they go out
    // of scope.
    set_connection_save_fault(nullptr);
    EXPECT_TRUE(settled);
    ASSERT_EQ(saved.has_value(), c.saved);
    if (!saved) {
      // The error must be of the secret kind, which tells the caller that the row itself was
      // saved.
      EXPECT_EQ(saved.error().kind(), StoreError::Kind::Secret);
    }
    std::map<std::string, std::string> expected{{"old:password", "kept"}};
    if (c.saved) expected["new:password"] = "s3cret";
    EXPECT_EQ(secret_items(*keychain), expected);
    // The count is 2 in the third case as well: the new row stays although its password was lost.
    EXPECT_EQ((*store)->load_connections()->connections.size(), 2u);
  }
}

// A connection save cut short at each of its steps, as a process killed there
// leaves the files, then the next start (itself cut once while it moves the
// secrets, then run again): the owner finds the old connection whole or the
// new one whole, and nothing staged is left behind.
TEST(ConnectionSaveCut, TheNextStartFindsTheOldConnectionWholeOrTheNewOneWhole) {
  using Items = std::map<std::string, std::string>;
  auto with_ssh = [](SavedConnection c, std::string host) {
    c.ssh = SshSettings{std::move(host), 22, "me", SshAuth::password()};
    return c;
  };
  SavedConnection moved = server("c");
  moved.host = "other.example.com";
  SavedConnection renamed = server("c");
  renamed.name = "Renamed";
  struct Case {
    // One kind of save to cut short. The two item maps list the whole keychain as it must be if
    // the save is undone or if it lands. An absent earlier connection means the save creates the
    // row.
    std::string what;
    std::optional<SavedConnection> before;
    SavedConnection after;
    SecretChange password;
    SecretChange ssh;
    Items old_items;
    Items new_items;
  };
  const Case cases[] = {
      {"new connection", std::nullopt, server("c"), SecretChange::set("after"), SecretChange::keep(), {},
       {{"c:password", "after"}}},
      {"password changed", server("c"), renamed, SecretChange::set("after"), SecretChange::keep(),
       {{"c:password", "before"}}, {{"c:password", "after"}}},
      // The caller clears the password of a changed address.
      {"address changed", server("c"), moved, SecretChange::clear(), SecretChange::keep(), {{"c:password", "before"}},
       {}},
      {"password and SSH password changed", with_ssh(server("c"), "jump"), with_ssh(server("c"), "jump2"),
       SecretChange::set("after"), SecretChange::set("ssh after"),
       {{"c:password", "before"}, {"c:ssh-password", "ssh before"}},
       {{"c:password", "after"}, {"c:ssh-password", "ssh after"}}},
  };
  // Pairs each point with the outcome. Until the commit the old connection must come back; from
  // the commit on the rows are final, so the new secrets have to follow them.
  const std::pair<ConnectionSavePoint, bool> points[] = {
      {ConnectionSavePoint::Staged, false},
      {ConnectionSavePoint::Committed, true},
      {ConnectionSavePoint::Promoting, true}};

  for (const auto& c : cases) {
    for (const auto& [point, lands] : points) {
      SCOPED_TRACE(c.what + " cut at point " + std::to_string(static_cast<int>(point)));
      test::TempDir dir;
      // Each stage opens its own keychain object and store on the same folder, so only what
      // reached the files carries over, as between two runs of the program.
      auto open = [&] {
        auto keychain = std::make_shared<FileKeychain>(dir.path());
        auto store = Store::open(dir.path() / "vesk.db", keychain);
        EXPECT_TRUE(store) << debug_string(store.error());
        return std::pair{keychain, std::move(*store)};
      };
      if (c.before) {
        auto [keychain, store] = open();
        // An SSH secret is passed in each case, but it is stored only where the connection signs
        // in with an SSH password. The old items of the other cases therefore list just the
        // database password.
        ASSERT_TRUE(store->upsert_connection(*c.before, SecretChange::set("before"), SecretChange::set("ssh before")));
      }
      {
        auto [keychain, store] = open();
        // From here the save leaves by exception at the chosen point, and the steps after it are
        // not run.
        set_connection_save_fault([point](ConnectionSavePoint at) {
          if (at == point) throw Cut{};
        });
        EXPECT_THROW((void)store->upsert_connection(c.after, c.password, c.ssh), Cut);
        set_connection_save_fault(nullptr);
      }
      {
        auto [keychain, store] = open();
        // Cuts the recovery itself, at the step where secrets are being moved, to show that a
        // settle stopped partway can be run again.
        set_connection_save_fault([](ConnectionSavePoint at) {
          if (at == ConnectionSavePoint::Promoting) throw Cut{};
        });
        // Either outcome is accepted: a save cut before its commit may leave nothing to move, and
        // then the settle ends without throwing.
        try {
          (void)settle_connection_secrets(*store, *keychain, nothing_runs);
        } catch (const Cut&) {
        }
        set_connection_save_fault(nullptr);
      }
      auto [keychain, store] = open();
      // No hook is set now, so this run must complete the work. The checks below look at the state
      // it leaves.
      ASSERT_TRUE(settle_connection_secrets(*store, *keychain, nothing_runs));
      const auto loaded = store->load_connections();
      ASSERT_TRUE(loaded);
      // The conditional makes a temporary optional, and binding it to a const reference keeps it
      // alive to the end of this block.
      const std::optional<SavedConnection>& expected = lands ? std::optional<SavedConnection>(c.after) : c.before;
      if (expected) {
        ASSERT_EQ(loaded->connections.size(), 1u);
        EXPECT_EQ(loaded->connections[0], *expected);
      } else {
        EXPECT_TRUE(loaded->connections.empty());
      }
      EXPECT_EQ(secret_items(*keychain), lands ? c.new_items : c.old_items);
      // The marker must go along with the staged secrets. Left behind, it would make a later start
      // act on this save again.
      EXPECT_EQ(ui_state_get(*store, "secrets.staged.c").value(), std::nullopt);
    }
  }
}

// A save whose secrets could not be moved leaves its marker. A later save
// of the same connection first finishes that move: a password cleared for a
// changed address never comes back, and the start finds the later save's
// secrets.
TEST(ConnectionSaveCut, ALaterSaveFinishesAnUnfinishedOneFirst) {
  test::TempDir dir;
  auto keychain = std::make_shared<FileKeychain>(dir.path());
  SavedConnection c = server("c");
  c.ssh = SshSettings{"jump", 22, "me", SshAuth::password()};
  {
    auto store = Store::open(dir.path() / "vesk.db", keychain);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->upsert_connection(c, SecretChange::set("before"), SecretChange::set("ssh before")));
    c.host = "other.example.com";
    // Cut right after the commit: the new host is saved and the password is marked for removal,
    // but "before" is still in the keychain.
    set_connection_save_fault([](ConnectionSavePoint at) {
      if (at == ConnectionSavePoint::Committed) throw Cut{};
    });
    EXPECT_THROW((void)(*store)->upsert_connection(c, SecretChange::clear(), SecretChange::keep()), Cut);
    set_connection_save_fault(nullptr);
    // This save says to keep the password. If the pending removal were not finished first,
    // "before" would be kept and end up paired with the new host.
    ASSERT_TRUE((*store)->upsert_connection(c, SecretChange::keep(), SecretChange::set("ssh after")));
    EXPECT_EQ(secret_items(*keychain), (std::map<std::string, std::string>{{"c:ssh-password", "ssh after"}}));
  }
  auto store = Store::open(dir.path() / "vesk.db", keychain);
  ASSERT_TRUE(store);
  // Nothing is left to finish by now, so the settle must not change the secrets.
  ASSERT_TRUE(settle_connection_secrets(**store, *keychain, nothing_runs));
  EXPECT_EQ(secret_items(*keychain), (std::map<std::string, std::string>{{"c:ssh-password", "ssh after"}}));
}

// The start removes a secret only where a marker says so. A store made
// afresh, restored from an older backup, or holding an id as a blob lacks
// rows (or readable ids) whose secrets are still the owner's; a removal
// cut after its rows committed is finished.
TEST(ConnectionSaveCut, TheSettleRemovesOnlyWhatAMarkerNames) {
  using Items = std::map<std::string, std::string>;
  const Items both{{"a:password", "pa"}, {"b:password", "pb"}};
  struct Case {
    std::string what;
    // Damages the folder or cuts a removal while the store is still open. It is given the folder
    // and that store, and the case lists the secrets that must remain afterwards.
    std::function<void(const std::filesystem::path& data, Store& store)> change;
    Items left;
  };
  const Case cases[] = {
      {"store made afresh", [](const std::filesystem::path& data, Store&) {
         // The -wal and -shm files are SQLite's companions of the database and go with it, so the
         // new store does not start beside leftovers of the old one. Files that do not exist are
         // skipped without an error.
         for (const char* name : {"vesk.db", "vesk.db-wal", "vesk.db-shm"}) std::filesystem::remove(data / name);
       }, both},
      {"store from an older backup", [](const std::filesystem::path& data, Store&) {
         for (const char* name : {"vesk.db", "vesk.db-wal", "vesk.db-shm"}) std::filesystem::remove(data / name);
         // The backup was made before "b" was saved, so the restored store knows only "a". The
         // password of "b" then has no row, but no marker asks for its removal.
         std::filesystem::rename(data / "backup.db", data / "vesk.db");
       }, both},
      {"id stored as a blob", [](const std::filesystem::path& data, Store&) {
         test::RawDb(data / "vesk.db").exec("UPDATE connections SET id = CAST(id AS BLOB) WHERE id = 'b'");
       }, both},
      {"removal cut after its commit", [](const std::filesystem::path&, Store& store) {
         // At this point the row of "b" is gone and the marker is committed, but no secret has
         // been removed. The settle has to finish the job and leave only the password of "a".
         set_connection_save_fault([](ConnectionSavePoint at) {
           if (at == ConnectionSavePoint::Committed) throw Cut{};
         });
         EXPECT_THROW((void)store.delete_connection("b"), Cut);
         set_connection_save_fault(nullptr);
       }, {{"a:password", "pa"}}},
      {"removal cut after one secret", [](const std::filesystem::path&, Store& store) {
         // Gives "b" a second secret, so a removal cut while it clears secrets can leave some of
         // them behind.
         store.keychain()->set_secret("b", "ssh-password", "sb").value();
         set_connection_save_fault([](ConnectionSavePoint at) {
           if (at == ConnectionSavePoint::Promoting) throw Cut{};
         });
         EXPECT_THROW((void)store.delete_connection("b"), Cut);
         set_connection_save_fault(nullptr);
       }, {{"a:password", "pa"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    auto keychain = std::make_shared<FileKeychain>(dir.path());
    {
      auto store = Store::open(dir.path() / "vesk.db", keychain);
      ASSERT_TRUE(store);
      ASSERT_TRUE((*store)->upsert_connection(server("a"), SecretChange::set("pa"), SecretChange::keep()));
      // Makes the backup at the only useful moment, between the two saves, so that it holds "a"
      // and not "b".
      test::RawDb(dir.path() / "vesk.db").exec("VACUUM INTO '" + (dir.path() / "backup.db").string() + "'");
      ASSERT_TRUE((*store)->upsert_connection(server("b"), SecretChange::set("pb"), SecretChange::keep()));
      // Runs before the block closes the store. The reopened one below sees the folder in whatever
      // state this left.
      c.change(dir.path(), **store);
    }
    auto store = Store::open(dir.path() / "vesk.db", keychain);
    ASSERT_TRUE(store) << debug_string(store.error());
    ASSERT_TRUE(settle_connection_secrets(**store, *keychain, nothing_runs));
    EXPECT_EQ(secret_items(*keychain), c.left);
    // Holds for each case: where a removal was cut, its marker is used up, and in the others none
    // appears.
    EXPECT_EQ(ui_state_get(**store, "secrets.staged.b").value(), std::nullopt);
  }
}

// Markers left in the store, by connection id.
std::size_t marker_count(Store& store) {
  // The lock is declared first and so released last, which keeps it held for as long as the
  // statement uses the connection.
  auto held = store.lock();
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(held.db(), "SELECT count(*) FROM ui_state WHERE key LIKE 'secrets.staged.%'", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  // A count without grouping returns one row even when nothing matches, so a row is expected for
  // zero markers too.
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const auto count = static_cast<std::size_t>(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  return count;
}

// A batch of new connections (with passwords, one with an SSH password too,
// one without any secret) saved beside a connection already saved, cut
// short at each step as a process killed there leaves the files, then the
// next start (itself cut once while it moves, then run again): the owner
// finds none of the batch or all of it with every secret, the older
// connection untouched, and nothing staged or marked is left behind.
TEST(ConnectionSaveCut, ABatchCutAtAnyStepLeavesNoneOfItOrAllOfIt) {
  using Items = std::map<std::string, std::string>;
  // Builds 40 fresh rows, n0 to n39, on each call, since every cut point needs its own batch. Row
  // 3 has no secret at all and row 7 has an SSH password besides its own.
  const auto batch = [] {
    std::vector<NewConnectionRow> rows;
    for (int i = 0; i < 40; ++i) {
      rows.push_back({server("n" + std::to_string(i)), SecretChange::set("pw" + std::to_string(i)), SecretChange::keep()});
    }
    rows[3].password = SecretChange::keep();
    rows[7].connection.ssh = SshSettings{"jump", 22, "me", SshAuth::password()};
    rows[7].ssh_secret = SecretChange::set("ssh7");
    return rows;
  };
  Items old_items{{"old:password", "kept"}};
  Items new_items = old_items;
  // Gives 41 accounts in all: the old password, 39 passwords without the one of n3, and the SSH
  // password of n7.
  for (int i = 0; i < 40; ++i) {
    if (i != 3) new_items["n" + std::to_string(i) + ":password"] = "pw" + std::to_string(i);
  }
  new_items["n7:ssh-password"] = "ssh7";
  // The commit decides for the whole batch, as it does for a single save: before it none of the 40
  // rows may show, after it all of them must.
  const std::pair<ConnectionSavePoint, bool> points[] = {
      {ConnectionSavePoint::Staged, false}, {ConnectionSavePoint::Committed, true}, {ConnectionSavePoint::Promoting, true}};

  for (const auto& [point, lands] : points) {
    SCOPED_TRACE("cut at point " + std::to_string(static_cast<int>(point)));
    test::TempDir dir;
    auto open = [&] {
      auto keychain = std::make_shared<FileKeychain>(dir.path());
      auto store = Store::open(dir.path() / "vesk.db", keychain);
      EXPECT_TRUE(store) << debug_string(store.error());
      return std::pair{keychain, std::move(*store)};
    };
    {
      auto [keychain, store] = open();
      // Saved beforehand with its own password, to show that neither the cut nor the recovery
      // touches a connection outside the batch.
      ASSERT_TRUE(store->upsert_connection(server("old"), SecretChange::set("kept"), SecretChange::keep()));
      auto rows = batch();
      set_connection_save_fault([point](ConnectionSavePoint at) {
        if (at == point) throw Cut{};
      });
      // A single throw ends the whole batch, so at the last point some secrets may already be
      // moved while others are still staged.
      EXPECT_THROW((void)add_connections(*store, rows), Cut);
      set_connection_save_fault(nullptr);
    }
    {
      auto [keychain, store] = open();
      // The first recovery is stopped while it moves secrets, so the second one starts from a
      // half-moved batch.
      set_connection_save_fault([](ConnectionSavePoint at) {
        if (at == ConnectionSavePoint::Promoting) throw Cut{};
      });
      try {
        (void)settle_connection_secrets(*store, *keychain, nothing_runs);
      } catch (const Cut&) {
      }
      set_connection_save_fault(nullptr);
    }
    auto [keychain, store] = open();
    ASSERT_TRUE(settle_connection_secrets(*store, *keychain, nothing_runs));
    const auto loaded = store->load_connections();
    ASSERT_TRUE(loaded);
    // 41 is the old connection and the 40 of the batch. Any number between 1 and 41 would be a
    // batch saved in part.
    ASSERT_EQ(loaded->connections.size(), lands ? 41u : 1u);
    EXPECT_EQ(loaded->connections[0].id, "old");
    if (lands) {
      // In the batch's order, each after the one before it.
      for (std::size_t i = 1; i < loaded->connections.size(); ++i) {
        // Index 0 is the old connection, so index i holds n(i-1). Rising positions are needed for
        // this order: with equal ones the rows would sort by name, and "Name n10" comes before
        // "Name n2".
        EXPECT_EQ(loaded->connections[i].id, "n" + std::to_string(i - 1));
        EXPECT_EQ(loaded->connections[i].position, loaded->connections[i - 1].position + 1);
      }
    }
    EXPECT_EQ(secret_items(*keychain), lands ? new_items : old_items);
    EXPECT_EQ(marker_count(*store), 0u);
  }
}

// Uncut, the batch moves its own secrets and says each is kept; a save
// after it takes the next place.
TEST(ConnectionSaveCut, ABatchLandsWholeAndTheNextSaveGoesAfterIt) {
  test::TempDir dir;
  auto keychain = std::make_shared<FileKeychain>(dir.path());
  auto store = Store::open(dir.path() / "vesk.db", keychain);
  ASSERT_TRUE(store);
  std::vector<NewConnectionRow> rows{{server("a"), SecretChange::set("pa"), SecretChange::keep()},
                                     {server("b"), SecretChange::keep(), SecretChange::keep()},
                                     {server("c", "shop"), SecretChange::set("pc"), SecretChange::keep()}};
  auto kept = add_connections(**store, rows);
  ASSERT_TRUE(kept) << debug_string(kept.error());
  // "b" was given no secret and still answers true, because nothing of it was lost. False is for a
  // secret that was given and not stored.
  EXPECT_EQ(*kept, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(secret_items(*keychain), (std::map<std::string, std::string>{{"a:password", "pa"}, {"c:password", "pc"}}));
  EXPECT_EQ(marker_count(**store), 0u);
  {
    auto held = (*store)->lock();
    // Three rows take the positions 0, 1 and 2, so the next free one is 3. The method takes the
    // held lock as an argument, which is why it is acquired just above.
    EXPECT_EQ((*store)->next_connection_position(held).value(), 3);
  }
  // The default database's own row is written as a single save writes it.
  auto database = (*store)->connection_database("c", "shop");
  // Two checks in one: the read succeeded, and it found a row.
  ASSERT_TRUE(database && *database);
  EXPECT_EQ((*database)->env, Environment::Dev);

  // An id already saved fails the whole batch, nothing of it written.
  std::vector<NewConnectionRow> again{{server("e"), SecretChange::set("pe"), SecretChange::keep()},
                                      {server("a"), SecretChange::set("other"), SecretChange::keep()}};
  // "e" is new and comes first in the list, but must vanish together with "a", whose id is taken.
  EXPECT_FALSE(add_connections(**store, again));
  EXPECT_EQ((*store)->load_connections()->connections.size(), 3u);
  // "a" keeps "pa": the refused batch may not overwrite the secret of the connection it collided
  // with. The password staged for "e" is gone as well.
  EXPECT_EQ(secret_items(*keychain), (std::map<std::string, std::string>{{"a:password", "pa"}, {"c:password", "pc"}}));
  EXPECT_EQ(marker_count(**store), 0u);
}

// A secret store that refuses the staged write does not stop the rows: each
// connection given a secret says it is not kept, and no marker names one.
TEST_F(ConnectionRows, ABatchWhoseSecretsCannotBeStagedSavesItsRowsWithoutThem) {
  // Set before the batch starts, so the very first staged write is refused.
  keychain_->fail_set = "locked";
  std::vector<NewConnectionRow> rows{{server("a"), SecretChange::set("pa"), SecretChange::keep()},
                                     {server("b"), SecretChange::keep(), SecretChange::keep()}};
  auto kept = add_connections(*store_, rows);
  ASSERT_TRUE(kept) << debug_string(kept.error());
  // The call as a whole succeeds, so this list is the only sign that the password of "a" was lost.
  // A caller has to look at it.
  EXPECT_EQ(*kept, (std::vector<bool>{false, true}));
  EXPECT_EQ(load().connections.size(), 2u);
  // A marker for "a" would promise a staged secret that does not exist, and a later settle would
  // go by it.
  EXPECT_EQ(marker_count(*store_), 0u);
}

}  // namespace
}  // namespace vesk::engine
