/*
 * Drives store_saved_connection through a real engine fixture and checks what it leaves in the
 * connections table, the keychain and the sidebar record. Tests save through the fixture's store
 * helper, then compare the returned outcome with rows read over raw_, a separate connection to the
 * same database. The cases cover new connections, edits that keep or drop a stored password,
 * per-database environments, tunnel checks and the place given to a new row.
 */
#include "engine/connections/store_connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "engine/connections/connection_groups.h"
#include "engine/connections/connection_order.h"
#include "engine/connections/keychain.h"
#include "engine/connections/ui_prefs.h"
#include "engine/settings/patch_checks.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class StoreConnection : public test::EngineFixture {
 protected:
  // Both secrets default to keep, so a test that passes just a connection asks for no change to
  // stored passwords. Whether the password then survives depends on which fields were edited.
  core::Result<StoreConnectionOutcome> store(SavedConnection c, SecretChange password = SecretChange::keep(),
                                             SecretChange ssh = SecretChange::keep(),
                                             std::optional<std::vector<DatabaseEnvEntry>> envs = std::nullopt) {
    return store_saved_connection(*engine_, std::move(c), std::move(password), std::move(ssh), envs);
  }
  bool has_password(const std::string& id) {
    return keychain_->items().contains(keychain_account(id, password_secret));
  }
  // A stored PostgreSQL connection "pg" with a password.
  SavedConnection stored_postgres() {
    // The fixed group id lets a caller see that a later edit leaves the group alone.
    SavedConnection c = postgres("pg");
    c.group_id = "g";
    auto done = store(c, SecretChange::set("secret"));
    EXPECT_TRUE(done && has_password("pg"));
    return done->connection;
  }
};

TEST_F(StoreConnection, ANewConnectionGetsIdGroupPlaceAndAnOpenSidebarEntry) {
  save_connection(postgres("first"));  // position 0
  // An id of blanks counts as no id, so the save has to generate one.
  SavedConnection c = postgres("  ");
  c.name = "New";
  const auto outcome = store(c);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->is_new);
  EXPECT_FALSE(outcome->reconnect);
  // Generated connection ids and group keys have the same form, which is why one check serves
  // both.
  EXPECT_TRUE(is_generated_group_key(outcome->connection.id)) << outcome->connection.id;
  ASSERT_TRUE(outcome->connection.group_id);
  EXPECT_TRUE(is_generated_group_key(*outcome->connection.group_id));
  // The place is one past the largest stored one, here 0 + 1.
  EXPECT_EQ(outcome->connection.position, 1);
  const UiPrefs prefs = load_ui_prefs(*store_);
  EXPECT_TRUE(prefs.expanded_envs.contains(outcome->connection.id));
}

// The front end sends the expanded list back whole, and a list past its
// bound is refused: new connections stop joining it there, and a save that
// then changes nothing in the sidebar record leaves it as stored.
TEST_F(StoreConnection, NewConnectionsPastTheExpandedListsBoundStartFolded) {
  UiPrefs prefs;
  // Counting from 1 and stopping before the bound leaves exactly one free entry. With a bound of 3
  // this would insert "id-1" and "id-2", and the next new connection would fill the list.
  for (std::size_t i = 1; i < max_string_set_entries; ++i) prefs.expanded_envs.insert("id-" + std::to_string(i));
  prefs.folded_groups.insert("folded");
  ASSERT_TRUE(save_ui_prefs(*store_, *engine_->shell, prefs));

  SavedConnection last = postgres("last");
  const auto joined = store(last);
  ASSERT_TRUE(joined) << joined.error().message;
  const auto read = [&] { return load_ui_prefs(*store_); };
  EXPECT_TRUE(read().expanded_envs.contains("last"));
  EXPECT_EQ(read().expanded_envs.size(), max_string_set_entries);

  // The raw text is kept, not the parsed record, so that even a rewrite with equal content but
  // another layout would show up below.
  const std::string before = raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.prefs'");
  const auto past = store(postgres("past"));
  ASSERT_TRUE(past) << past.error().message;
  EXPECT_FALSE(read().expanded_envs.contains("past"));
  EXPECT_EQ(raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.prefs'"), before);
  // The views in sent point into the strings of now, so now has to be a named object that outlives
  // them. Calling read() twice inside the constructor would also take iterators from two different
  // sets.
  const UiPrefs now = read();
  const std::vector<std::string_view> sent(now.expanded_envs.begin(), now.expanded_envs.end());
  EXPECT_EQ(check_string_set_patch("expandedEnvs", sent), std::nullopt);

  // Its folded group still opens.
  SavedConnection in_folded = postgres("in-folded");
  // Opening the group changes folded_groups, so this save does write the record, although the full
  // expanded list still takes no new entry.
  in_folded.group_id = "folded";
  ASSERT_TRUE(store(in_folded));
  EXPECT_FALSE(read().folded_groups.contains("folded"));
  EXPECT_FALSE(read().expanded_envs.contains("in-folded"));
}

TEST_F(StoreConnection, StoredSecretsStayOnlyWithTheirAddress) {
  struct Case {
    const char* name;
    void (*edit)(SavedConnection&);
    bool password_kept;
    bool reconnect;
  };
  // Host, port and user make up the address a password belongs to; changing one drops it and asks
  // for a reconnect. An empty port equals 5432, PostgreSQL's default, so filling it in changes
  // nothing. Another database is on the same server: the password stays, but the open connection
  // no longer fits and reconnect is set.
  const Case cases[] = {
      {"name only", [](SavedConnection& c) { c.name = "Renamed"; }, true, false},
      {"empty port to 5432", [](SavedConnection& c) { c.port = 5432; }, true, false},
      {"port 5433", [](SavedConnection& c) { c.port = 5433; }, false, true},
      {"host", [](SavedConnection& c) { c.host = "db.example.com"; }, false, true},
      {"user", [](SavedConnection& c) { c.username = "other"; }, false, true},
      {"database only", [](SavedConnection& c) { c.database = "shop"; }, true, true},
      {"empty database is none", [](SavedConnection& c) { c.database = ""; }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the row makes stored_postgres save a fresh "pg" for this case. The keychain item is
    // not touched by this SQL, but stored_postgres sets the password again, so a case that dropped
    // it does not affect the next.
    raw_->exec("DELETE FROM connections");
    SavedConnection edited = stored_postgres();
    c.edit(edited);
    const auto outcome = store(edited);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->is_new);
    EXPECT_EQ(has_password("pg"), c.password_kept);
    EXPECT_EQ(outcome->reconnect, c.reconnect);
    EXPECT_EQ(outcome->connection.group_id, "g");
  }
}

TEST_F(StoreConnection, SqliteStoresNoPasswordAndGroupsFallBackToTheOldName) {
  SavedConnection file = postgres("lite");
  file.engine = core::EngineKind::Sqlite;
  file.host.clear();
  file.file = "/tmp/x.sqlite";
  // The save succeeds and ignores the password instead of refusing it, as a SQLite file has no
  // login.
  ASSERT_TRUE(store(file, SecretChange::set("nope")));
  EXPECT_FALSE(has_password("lite"));

  SavedConnection plain = postgres("plain");
  plain.name = "Old name";
  save_connection(plain);  // stored without a group
  plain.name = "New name";
  // The fallback reads the stored row and not the edit: the call already carries "New name", yet
  // the group becomes "Old name". A rename therefore does not move an ungrouped connection to
  // another group.
  const auto outcome = store(plain);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->connection.group_id, "Old name");
}

TEST_F(StoreConnection, DatabaseEnvironments) {
  SavedConnection c = postgres("pg");
  c.database = "shop";
  ASSERT_TRUE(store(c));
  // Names are trimmed before use, so " shop " matches the connection's own database and its
  // environment is also copied to the connection row. "logs" is another database and gets just its
  // own entry.
  const auto labelled = store(c, SecretChange::keep(), SecretChange::keep(),
                              std::vector<DatabaseEnvEntry>{{" shop ", Environment::Prod}, {"logs", Environment::Qa}});
  ASSERT_TRUE(labelled) << labelled.error().message;
  EXPECT_EQ(labelled->connection.env, Environment::Prod);
  EXPECT_EQ(raw_->scalar("SELECT env FROM connections WHERE id = 'pg'"), "prod");
  EXPECT_EQ(raw_->scalar("SELECT group_concat(name || '=' || env, ',') FROM "
                         "(SELECT name, env FROM connection_databases WHERE connection_id = 'pg' ORDER BY name)"),
            "logs=qa,shop=prod");

  // Entries are stored in order. The valid "extra" comes first and is still in the table after the
  // blank name fails the call, so a failed result does not mean that nothing was written.
  const auto blank = store(c, SecretChange::keep(), SecretChange::keep(),
                           std::vector<DatabaseEnvEntry>{{"extra", Environment::Dev}, {"  ", Environment::Dev}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "A database needs a name to be labeled");
  EXPECT_EQ(raw_->scalar("SELECT env FROM connection_databases WHERE name = 'extra'"), "dev");

  SavedConnection file = postgres("lite");
  file.engine = core::EngineKind::Sqlite;
  // Even a single entry is refused for SQLite, because the label belongs to the file as a whole.
  const auto sqlite = store(file, SecretChange::keep(), SecretChange::keep(),
                            std::vector<DatabaseEnvEntry>{{"main", Environment::Prod}});
  ASSERT_FALSE(sqlite);
  EXPECT_EQ(sqlite.error().message, "A SQLite file is one database with one label");
}

TEST_F(StoreConnection, TunnelRulesInOrder) {
  struct Case {
    void (*edit)(SavedConnection&);
    const char* message;
  };
  // Every case starts from a valid SSM setup and breaks one rule. Blank means more than ASCII
  // spaces: a target of spaces and a no-break space counts as empty, and an ideographic space
  // inside an id counts as a space.
  const Case cases[] = {
      {[](SavedConnection& c) { c.ssh = SshSettings{"jump", 22, "me", SshAuth::agent()}; },
       "Pick one way to reach the server: SSH or AWS SSM."},
      {[](SavedConnection& c) { c.engine = core::EngineKind::Sqlite; },
       "A SQLite file opens on this Mac and needs no tunnel."},
      {[](SavedConnection& c) { c.ssm->target = " \u00a0 "; }, "Type the instance to tunnel through."},
      {[](SavedConnection& c) { c.ssm->target = "i-12\u3000ab"; }, "The instance ID cannot have spaces."},
      {[](SavedConnection& c) { c.ssm->local_port = 0; }, "Use a local port from 1 to 65535."},
  };
  for (const auto& c : cases) {
    SavedConnection connection = postgres("tunnel");
    connection.ssm = core::SsmSettings{"i-0abc", std::nullopt, std::nullopt, std::nullopt};
    c.edit(connection);
    // The rule is checked on its own and again through a save, which must refuse with the same
    // words.
    EXPECT_EQ(validate_tunnel_spec(connection), c.message);
    const auto refused = store(connection);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
  }
  SavedConnection fine = postgres("tunnel");
  // Blanks around the target pass while blanks inside it are refused, and 5433 lies within the
  // allowed local ports.
  fine.ssm = core::SsmSettings{" i-0abc ", std::nullopt, std::nullopt, 5433};
  EXPECT_EQ(validate_tunnel_spec(fine), std::nullopt);
}

TEST_F(StoreConnection, SshNamesThatCouldWriteOtherLinesAreRefused) {
  // The NUL is appended as a char because a string built from a plain literal would end at it, and
  // the text after it would never reach the check.
  const std::pair<SshSettings, const char*> cases[] = {
      {SshSettings{std::string("127.0.0.1") + '\0' + " ssh-ed25519 AAAA\n* ssh-ed25519 BBBB", 22, "me", SshAuth::password()},
       "The SSH host cannot contain spaces or control characters"},
      {SshSettings{"ju\rmp", 22, "me", SshAuth::agent()}, "The SSH host cannot contain spaces or control characters"},
      {SshSettings{"jump host", 22, "me", SshAuth::agent()}, "The SSH host cannot contain spaces or control characters"},
      {SshSettings{"jump", 22, "me\n", SshAuth::agent()}, "The SSH user cannot contain spaces or control characters"},
      {SshSettings{"jump", 22, "-oProxyCommand=x y", SshAuth::agent()},
       "The SSH user cannot contain spaces or control characters"},
  };
  for (const auto& [ssh, message] : cases) {
    SavedConnection connection = postgres("behind");
    // The connection has no SSM settings, so the rule against using both tunnels cannot answer
    // first.
    connection.ssh = ssh;
    const auto refused = store(connection);
    ASSERT_FALSE(refused) << message;
    EXPECT_EQ(refused.error().message, message);
  }
  // Blanks around the host are trimmed where it is used, as before.
  SavedConnection fine = postgres("behind");
  fine.ssh = SshSettings{" jump.example ", 22, "me", SshAuth::agent()};
  EXPECT_EQ(validate_tunnel_spec(fine), std::nullopt);
}

TEST_F(StoreConnection, AFailingSecretStoreStillStoresTheRow) {
  // From here on the fixture's keychain fails when a secret is set.
  keychain_->fail_set = "locked";
  const auto outcome = store(postgres("pg"), SecretChange::set("secret"));
  ASSERT_TRUE(outcome);
  // The result itself is a success, so a caller learns about the missing password from this flag
  // alone and has to look at it.
  EXPECT_TRUE(outcome->keychain_failed);
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM connections WHERE id = 'pg'"), "1");
}

// A save learns the largest place from the one before it. Whatever changed
// the rows since, by another connection, by this store's own, or by the
// app, a new connection goes one past the largest place the table holds
// then, and 0 in an empty table.
TEST_F(StoreConnection, ANewConnectionGoesPastTheLargestPlaceHoweverTheRowsChangedSince) {
  // Runs SQL on the store's own database handle, unlike raw_, so the change does not come from
  // another connection. The lock ends with the lambda, leaving the store free for the save that
  // follows.
  const auto own = [&](const std::string& sql) {
    auto held = store_->lock();
    ASSERT_EQ(sqlite3_exec(held.db(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  // Ties on the largest position go to the smallest id, so the answer is the same on each run.
  const auto last_id = [&] { return raw_->scalar("SELECT id FROM connections ORDER BY position DESC, id LIMIT 1"); };
  // The cases run in order on one table and build on each other. After "far" is added at 40 the
  // next save gets 41; removing that row leaves 40 as the largest, so the following save gets 41
  // again and not 42.
  const struct {
    const char* change;
    // These lambdas capture the fixture, so they need std::function; the plain function pointers
    // used in the other tables cannot hold them.
    std::function<void()> make;
  } cases[] = {
      {"nothing", [] {}},
      {"the sidebar record and a saved query", [&] {
         ASSERT_TRUE(update_ui_prefs(*store_, *engine_->shell, [](UiPrefs& prefs) { prefs.folded_groups.insert("g"); }));
         SavedQuery query;
         query.id = "q";
         query.title = "Totals";
         query.sql = "SELECT 1";
         query.connection_id = query.connection_name = "n1";
         ASSERT_TRUE(store_->upsert_saved_query(query));
       }},
      {"another connection adds one further on", [&] {
         raw_->exec("INSERT INTO connections (id, name, env, engine, position) VALUES ('far', 'far', 'local', 'postgres', 40)");
       }},
      {"another connection removes the last", [&] { raw_->exec("DELETE FROM connections WHERE id = '" + last_id() + "'"); }},
      {"this store's connection moves one further on", [&] { own("UPDATE connections SET position = 90 WHERE id = 'n1'"); }},
      {"this store's connection replaces the last with a later one", [&] {
         own("INSERT OR REPLACE INTO connections (id, name, env, engine, position) VALUES ('n1', 'n1', 'local', "
             "'postgres', 120)");
       }},
      {"the app removes the last", [&] { ASSERT_TRUE(store_->delete_connection(last_id())); }},
      {"the app renumbers in a move", [&] {
         // Widens the gaps before the move. The expected place is read from the table afterwards,
         // so the case holds whatever numbers the move assigns.
         own("UPDATE connections SET position = position * 10");
         ASSERT_TRUE(move_saved_connection(engine_, last_id(), "", std::nullopt));
       }},
      {"this store's connection empties the table", [&] { own("DELETE FROM connections"); }},
  };
  int n = 0;
  // Two saves come first so that a largest place has already been learned when the first change is
  // made. The counter gives every save an unused id, since a known id would be an edit and keep
  // its place.
  ASSERT_TRUE(store(postgres("n" + std::to_string(++n))));
  ASSERT_TRUE(store(postgres("n" + std::to_string(++n))));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.make();
    const std::string largest = raw_->scalar("SELECT MAX(position) FROM connections");
    // MAX over an empty table is SQL NULL, which scalar returns as the text "NULL"; that is the
    // case where the new place is 0.
    const std::int64_t expected = largest == "NULL" ? 0 : std::stoll(largest) + 1;
    const auto saved = store(postgres("n" + std::to_string(++n)));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->connection.position, expected);
    // The stored row is checked as well, because the returned connection could carry a place that
    // was not written.
    EXPECT_EQ(raw_->scalar("SELECT position FROM connections WHERE id = 'n" + std::to_string(n) + "'"),
              std::to_string(expected));
  }
}

}  // namespace
}  // namespace vesk::engine
