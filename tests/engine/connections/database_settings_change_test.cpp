/*
 * Covers changes to one database's settings while its connection is open: read-only flag,
 * environment, label and hidden flag. Each test runs against a fixture with connection "c" open on
 * handle 7 and a fake server that records the specs it was asked to open. The live calls store the
 * setting and then do nothing more, relabel the session in place, or reopen it when its read-only
 * mode must change. If unsaved work is in the way they answer NeedsConsent, and the test repeats
 * the call with consent. Checks therefore look at the outcome, the stored row, the session and the
 * list of reopens.
 */
#include "engine/connections/database_settings_change.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/connections/connection_keys.h"
#include "engine/connections/label_assignment.h"
#include "engine/connections/label_editing.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/fake_database_server.h"
#include "engine/support/table_drafts.h"

namespace vesk::engine {
namespace {

using Outcome = DatabaseSwitchOutcome;

// The connection "c" (its own database "app") open on handle 7 on "app".
class DatabaseSettingsChangeTest : public test::EngineFixture {
 protected:
  // The base SetUp comes first because the following lines use the store, engine and core. The
  // connection is then saved, marked open and given its handle under the same key and number; the
  // session lookups in the tests rely on these agreeing.
  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection c = postgres("c");
    c.database = "app";
    save_connection(c);
    server_.emplace(*core_);
    mark_open("c", 7);
    insert_open_handle(engine(), 7, c, std::string("app"));
  }

  // Runs the task to its end on the test runtime, so the effects can be checked as soon as this
  // returns.
  Outcome read_only(std::string database, std::optional<bool> value, bool consent = false) {
    return runtime_.block_on(set_database_read_only_live(engine_, "c", std::move(database), value, consent));
  }
  Outcome env(std::string database, std::optional<Environment> value, bool consent = false) {
    return runtime_.block_on(set_database_env_live(engine_, "c", std::move(database), value, consent));
  }
  // Gives nullopt for a missing row. A failed read gives nullopt too, but also fails the test, so
  // the two are not confused.
  std::optional<DatabaseSettings> row(std::string_view name) {
    auto read = store_->connection_database("c", name);
    EXPECT_TRUE(read);
    return read ? *read : std::nullopt;
  }
  // Finds the session through the connection's key instead of the number 7, so it also works after
  // a reopen. It gives nullopt when nothing is open, which differs from false, an editable
  // session.
  std::optional<bool> session_read_only() {
    const auto handles = handles_of_connection(engine(), "c");
    if (handles.empty()) return std::nullopt;
    auto session = open_session_database(engine(), handles.back());
    if (!session) return std::nullopt;
    return session->read_only;
  }

  // The read-only flag of every reopen, in order.
  std::vector<bool> reopened_read_only() const {
    std::vector<bool> flags;
    for (const core::ConnectionSpec& spec : server_->opened()) flags.push_back(spec.read_only);
    return flags;
  }

  std::optional<test::FakeDatabaseServer> server_;
};

TEST_F(DatabaseSettingsChangeTest, RefusalsWriteNothing) {
  save_connection(sqlite("f"));
  struct Case {
    std::string key;
    std::string database;
    std::string message;
  };
  // The refusals are a file, a blank name and an unknown key. The last one names a valid database,
  // so only the key can be the cause.
  for (const Case& c : std::vector<Case>{{"f", "main", "A SQLite file is one database with one label"},
                                         {"c", "  ", "Choose a database to switch to"},
                                         {"gone", "app", "There is no saved connection with that id"}}) {
    // Called directly because the key varies here, while the env helper is tied to "c".
    const Outcome outcome =
        runtime_.block_on(set_database_env_live(engine_, c.key, c.database, Environment::Prod, false));
    ASSERT_TRUE(std::holds_alternative<Outcome::Refused>(outcome.value)) << c.key;
    EXPECT_EQ(std::get<Outcome::Refused>(outcome.value).error.message, c.message);
  }
  EXPECT_TRUE(reopened_read_only().empty());
}

TEST_F(DatabaseSettingsChangeTest, AChangeNoSessionUsesOnlyWritesTheRow) {
  // The blanks around the name are trimmed before it is stored, so the row is found under "other".
  // The session is on "app" and stays open without a reopen.
  const Outcome outcome = env(" other ", Environment::Qa);
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(outcome.value));
  EXPECT_TRUE(std::get<Outcome::Switched>(outcome.value).state.if_open());
  ASSERT_TRUE(row("other"));
  EXPECT_EQ(row("other")->env, Environment::Qa);
  EXPECT_TRUE(reopened_read_only().empty());
}

// Qa leaves the session editable, so no reopen is needed: handle 7 stays valid and only its
// environment changes.
TEST_F(DatabaseSettingsChangeTest, AnEnvironmentThatKeepsTheModeRelabelsTheSessionInPlace) {
  const Outcome outcome = env("app", Environment::Qa);
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(outcome.value));
  auto session = open_session_database(engine(), 7);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->environment, Environment::Qa);
  EXPECT_FALSE(session->read_only);
  EXPECT_TRUE(reopened_read_only().empty());
  // The connection's own database: its row follows.
  auto saved = find_saved_connection(engine(), "c");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->env, Environment::Qa);
}

TEST_F(DatabaseSettingsChangeTest, TurningReadOnlyOnAsksFirstWhenWorkIsStagedThenReopensReadOnly) {
  engine().tables->open_view(7, {"public", "orders"});
  test::stage_table(engine(), 7, {"public", "orders"}, {1, 0, 0});
  // Kept for comparison: asking for consent must leave the row exactly as it was, not merely leave
  // read_only unset.
  const std::optional<DatabaseSettings> before = row("app");

  const Outcome asked = read_only("app", true);
  ASSERT_TRUE(std::holds_alternative<Outcome::NeedsConsent>(asked.value));
  EXPECT_EQ(std::get<Outcome::NeedsConsent>(asked.value).counts, (UnsavedWorkCounts{1, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(row("app"), before);
  EXPECT_EQ(session_read_only(), false);

  // The third argument is the consent. The row is now written and the session reopened once, as
  // read only. The saved connection turns read only as well, since "app" is its own database.
  const Outcome done = read_only("app", true, true);
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(done.value));
  EXPECT_EQ(row("app")->read_only, true);
  EXPECT_EQ(reopened_read_only(), (std::vector<bool>{true}));
  EXPECT_EQ(session_read_only(), true);
  auto saved = find_saved_connection(engine(), "c");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->read_only);
}

TEST_F(DatabaseSettingsChangeTest, AnOwnersLabelIsTakenBackWhenTheChangeNeedsConsent) {
  LabelRules locked;
  // The label has a read-only rule, so assigning it to the open database changes the session's
  // mode and meets the staged work below.
  locked.read_only = true;
  auto label = save_label(engine_, SaveLabelParams{"", "Frozen", locked, std::nullopt});
  ASSERT_TRUE(label);
  ASSERT_TRUE(store_->update_connection_database("c", "app", Environment::Dev, std::nullopt));
  engine().tables->open_view(7, {"public", "orders"});
  test::stage_table(engine(), 7, {"public", "orders"}, {0, 1, 0});

  const DatabaseSettingChange asked =
      runtime_.block_on(set_database_label_id(engine_, "c", " app ", label->id, false));
  ASSERT_TRUE(std::holds_alternative<Outcome::NeedsConsent>(asked.outcome.value));
  EXPECT_EQ(asked.previous_database, "app");
  // Without consent neither half of the change may remain: no assignment is stored, and the row
  // keeps the Dev set above.
  EXPECT_TRUE(read_label_assignments(*store_).empty());
  EXPECT_EQ(row("app")->env, Environment::Dev);

  const DatabaseSettingChange given = runtime_.block_on(set_database_label_id(engine_, "c", "app", label->id, true));
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(given.outcome.value));
  EXPECT_EQ(read_label_assignments(*store_), (LabelAssignments{{label_assignment_key("c", "app"), label->id}}));
  EXPECT_FALSE(row("app"));  // the owner's label cleared the environment
  // The mode comes from the label's rule alone, as the row is gone by now.
  // connection_has_read_only_database must take labels into account for the same reason.
  EXPECT_EQ(session_read_only(), true);
  EXPECT_TRUE(connection_has_read_only_database(engine(), "c"));

  // A built-in label removes the assignment and sets the environment.
  const DatabaseSettingChange prod = runtime_.block_on(set_database_label_id(engine_, "c", "app", "dev", true));
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(prod.outcome.value));
  EXPECT_TRUE(read_label_assignments(*store_).empty());
  EXPECT_EQ(row("app")->env, Environment::Dev);
  EXPECT_EQ(session_read_only(), false);

  // An id that matches no label is refused as NotFound, even though consent was given.
  const DatabaseSettingChange unknown = runtime_.block_on(set_database_label_id(engine_, "c", "app", "l-x", true));
  ASSERT_TRUE(std::holds_alternative<Outcome::Refused>(unknown.outcome.value));
  EXPECT_EQ(std::get<Outcome::Refused>(unknown.outcome.value).error.kind, core::ErrorKind::NotFound);
}

TEST_F(DatabaseSettingsChangeTest, HidingADatabaseKeepsItsOtherSettings) {
  ASSERT_TRUE(store_->update_connection_database("c", "app", Environment::Qa, std::nullopt));
  ASSERT_TRUE(set_database_hidden(engine(), "c", " app ", true));
  // The name is trimmed and Qa survives; only the hidden flag is added to the row.
  EXPECT_EQ(row("app"), (DatabaseSettings{"app", Environment::Qa, std::nullopt, true}));
  // A row that holds nothing but the hidden flag is removed once the flag is cleared, so showing
  // "plain" again leaves no empty row behind.
  ASSERT_TRUE(set_database_hidden(engine(), "c", "plain", true));
  ASSERT_TRUE(set_database_hidden(engine(), "c", "plain", false));
  EXPECT_FALSE(row("plain"));
  auto blank = set_database_hidden(engine(), "c", "", true);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Choose a database to switch to");
}

}  // namespace
}  // namespace vesk::engine
