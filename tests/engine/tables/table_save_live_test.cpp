// Saves on the test servers when the app's own database or the server has a
// bad day: the save's mark must be on disk before anything is sent, a save
// that landed is never kept as unsaved work, a connection closed by force
// under a save keeps the draft with its outcome unknown, and a value reaches
// the database whole or the save is refused.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/memory/later_frees.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "engine/sessions/close_connection.h"
#include "engine/shell/unsaved_work.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/support/pg_row_lock.h"
#include "engine/support/raw_db.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_save.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"
#include "support/driver_test_support.h"
#include "support/live_connection_fixture.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

// Drives save_table_edits against real PostgreSQL, MariaDB and SQLite databases and checks the
// result from three sides: the table's state in memory, the ui_state rows of the app's database,
// and the target table read over a connection of its own. open_table() must run first, because it
// sets handle_, which the other helpers combine with schema_ and name_ to find the table. Faults
// come from outside the save: locks and triggers placed through raw_, a page limit on the store's
// connection, and row locks held by a second PostgreSQL connection. In the first test one draft
// passes through several failures, so each block must lift its fault before the next save.
class TableSaveLiveTest : public support::LiveConnectionFixture {
 protected:
  OpenTableRef table() const { return {handle_, schema_, name_}; }
  std::shared_ptr<TableState> state() { return table_state_get_or_open(*engine().tables, handle_, schema_, name_); }
  SaveState save_state() {
    // The temporary shared_ptr is gone after this statement, so the guard relies on the registry
    // still owning the state while the mutex is held.
    std::lock_guard guard(state()->mutex);
    return state()->save_state;
  }
  // Read over raw_, a connection apart from the store's, so this shows what the store has
  // committed and not what the engine holds in memory.
  std::string stored_drafts() { return raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.drafts'"); }
  std::string stored_marks() { return raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.drafts.sent'"); }

  // Opens the table on the connection's handle.
  void open_table(std::uint64_t handle) {
    ASSERT_NE(handle, 0u);
    handle_ = handle;
    auto opened = within(load_table_structure(engine_, handle_, schema_, name_));
    // Two layers can fail: an empty optional means that no answer came, and an empty result inside
    // it means that the load failed. Only the second carries an error to print.
    ASSERT_TRUE(opened && *opened) << (opened && !*opened ? core::debug_string(opened->error()) : "");
  }

  // Stages a new row (id, note).
  void stage_insert(const std::string& id, const std::string& note) {
    ASSERT_TRUE(std::holds_alternative<TableChanges>(add_insert_row(engine(), table())));
    std::uint64_t row = 0;
    {
      std::lock_guard guard(state()->mutex);
      // The command's reply is not used for the new row's id; the newest insert is the last one,
      // so its id is read from the back. The scope drops the lock before the cell commands below
      // work on the same state.
      row = state()->draft.inserts.back().id;
    }
    for (const auto& [column, value] : {std::pair{"id", id}, std::pair{"note", note}}) {
      auto set = set_insert_cell_command(engine(), table(), row, column, InsertCell::value(value));
      ASSERT_TRUE(std::holds_alternative<TableChanges>(set)) << std::get<std::string>(set);
    }
  }

  // Stages the note of row 1 from `from` to `to`.
  void stage_note(const std::string& from, const std::string& to) {
    auto staged = run_table_command(engine(), {handle_, schema_, name_, true, true}, [&](TableEdit& edit) {
      // The entry is keyed by the primary key and holds the original row, then the edited one,
      // both as (id, note). Writing it straight into the draft needs no loaded rows to take the
      // original from.
      edit.state.draft.updates[{"1"}] = StagedRow{{"1", from}, {"1", to}};
      return std::optional<std::string>();
    });
    ASSERT_TRUE(std::holds_alternative<TableChanges>(staged));
  }

  // Folds a missing answer into an ordinary error, "no answer". A test that expects a refusal must
  // therefore check the message as well, since a save that never answered also fails.
  core::Result<SavedTable> save() {
    auto saved = within(save_table_edits(engine_, handle_, schema_, name_));
    if (!saved) return std::unexpected(core::VeskError::other("no answer"));
    return std::move(*saved);
  }

  // The receiver must be subscribed before whatever lets the save finish. Then a change sent
  // between the state check and recv() is already queued, and the loop wakes to look at the state
  // again.
  void wait_while_saving(base::BroadcastReceiver<TableStateChange>& changes) {
    // The coroutine uses the lambda's captures, and the lambda lives only to the end of this full
    // expression, so within() has to run it to its end here.
    within([&]() -> base::Async<void> {
      while (is_saving(save_state())) {
        if (!co_await changes.recv()) break;
      }
    }());
  }

  static void sql(core::PgConnection& on, const std::string& text) {
    // ASSERT_TRUE returns from this helper only: a failed statement fails the test, but the caller
    // carries on with its next line.
    ASSERT_TRUE(support::run(on.execute(text))) << text;
  }

  std::string schema_ = "public";
  // The process id keeps test runs that share one server from dropping each other's table.
  std::string name_ = "vesk_save_" + std::to_string(::getpid());
  std::uint64_t handle_ = 0;
};

TEST_F(TableSaveLiveTest, ASaveGoesOutOnlyWithItsMarkOnDiskAndIsNeverKeptAfterItLanded) {
  VESK_REQUIRE_POSTGRES(pg);
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  auto holder = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin && holder);
  auto expect_rows = [&](int rows) {
    // The count is compared on the server. A wrong one raises an exception, which makes the
    // statement fail and with it the assertion in sql().
    sql(*admin, "DO $$BEGIN IF (SELECT count(*) FROM " + name_ + ") <> " + std::to_string(rows) +
                    " THEN RAISE EXCEPTION 'wrong count'; END IF; END$$");
  };
  sql(*admin, "DROP TABLE IF EXISTS " + name_ + "; CREATE TABLE " + name_ + " (id int PRIMARY KEY, note text)");
  open_table(open_server(pg, core::EngineKind::Postgres));
  for (const char* id : {"1", "2", "3"}) stage_insert(id, "n");

  {
    SCOPED_TRACE("another program holds the app's database");
    // The exclusive lock keeps the store from writing the mark, and without the mark the save may
    // not send anything.
    raw_->exec("BEGIN EXCLUSIVE");
    testing::internal::CaptureStderr();
    core::Result<SavedTable> refused = save();
    (void)testing::internal::GetCapturedStderr();
    // The lock goes before the assertions, because a failing ASSERT leaves the test at once and
    // would skip this line.
    raw_->exec("ROLLBACK");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, store_refusal_text(StoreRefusal::Held, "nothing was sent"));
    EXPECT_TRUE(is_store_refusal(refused.error()));
    EXPECT_FALSE(is_saving(save_state()));
    expect_rows(0);
  }
  {
    SCOPED_TRACE("the disk under the app's database is full");
    // The store's own connection may not grow the file, and the draft's
    // write is made to need new pages: SQLite itself answers that the
    // database or disk is full.
    auto cap_store = [&](const std::string& pages) {
      ASSERT_EQ(sqlite3_exec(engine().store->lock().db(), ("PRAGMA max_page_count = " + pages).c_str(), nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
    };
    raw_->exec("CREATE TABLE ballast (b BLOB)");
    // One trigger for each verb, so the write meets the fault whether the key's row is new or
    // already there. With 4096-byte pages the blob alone would need about 245 of them.
    for (const char* when : {"INSERT", "UPDATE"}) {
      raw_->exec(std::string("CREATE TRIGGER grow_") + when + " BEFORE " + when +
                 " ON ui_state WHEN NEW.key IN ('ui.drafts', 'ui.drafts.sent') BEGIN INSERT INTO ballast VALUES (zeroblob(1000000)); END");
    }
    // The page count is read after the ballast table and the triggers exist, so the cap equals the
    // file's present size and leaves no page to grow into.
    cap_store(raw_->scalar("PRAGMA page_count"));
    testing::internal::CaptureStderr();
    core::Result<SavedTable> refused = save();
    (void)testing::internal::GetCapturedStderr();
    // The cap stays on the store's connection until it is replaced, so it has to be raised before
    // the saves further down.
    cap_store("1073741823");
    raw_->exec("DROP TRIGGER grow_INSERT; DROP TRIGGER grow_UPDATE; DROP TABLE ballast");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "VESK could not write to its own database (the disk is full), so nothing was sent. Try again once the "
              "disk has free space.");
    EXPECT_TRUE(is_store_refusal(refused.error()));
    EXPECT_FALSE(is_saving(save_state()));
    expect_rows(0);
    // The failed write leaves no mark behind; a leftover one would make this unsent draft look
    // like one whose outcome is unknown.
    EXPECT_EQ(stored_marks(), "[]");
  }
  {
    SCOPED_TRACE("the app's database refuses the write");
    for (const char* when : {"INSERT", "UPDATE"}) {
      // RAISE(FAIL) ends the store's statement with the given text, which the refusal below quotes
      // in brackets, whereas a full disk has a sentence of its own.
      raw_->exec(std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when +
                 " ON ui_state WHEN NEW.key IN ('ui.drafts', 'ui.drafts.sent') BEGIN SELECT RAISE(FAIL, 'no room'); END");
    }
    testing::internal::CaptureStderr();
    core::Result<SavedTable> refused = save();
    (void)testing::internal::GetCapturedStderr();
    raw_->exec("DROP TRIGGER refuse_INSERT; DROP TRIGGER refuse_UPDATE");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "VESK could not write to its own database (local database: no room), so nothing was sent.");
    EXPECT_TRUE(is_store_refusal(refused.error()));
    expect_rows(0);
    EXPECT_EQ(stored_marks(), "[]");
  }

  core::Result<SavedTable> saved = save();
  ASSERT_TRUE(saved) << core::debug_string(saved.error());
  // All three rows are counted, so the draft came whole through the three refusals before it.
  EXPECT_EQ(saved->applied.inserted, 3u);
  expect_rows(3);
  EXPECT_EQ(stored_drafts(), "{}");

  {
    SCOPED_TRACE("the app's database is taken after the mark, before the saved draft goes");
    stage_note("n", "m");
    // The open transaction keeps row 1 locked, so the save's UPDATE waits on the server until the
    // holder rolls back.
    sql(*holder, "BEGIN; SELECT 1 FROM " + name_ + " WHERE id = 1 FOR UPDATE");
    auto task = base::spawn(runtime_.executor(), save_table_edits(engine_, handle_, schema_, name_));
    // Once the save waits for the row, its statement has reached the server, so the mark must
    // already be on disk.
    support::wait_for_row_lock(*admin, name_);
    EXPECT_NE(stored_marks().find(name_), std::string::npos) << stored_marks();
    base::BroadcastReceiver<TableStateChange> changes = engine().tables->subscribe();
    // Locked only now, after the mark is written: taken earlier, the lock would have the save
    // refused as in the first block. The subscription above comes before the holder's rollback, so
    // the end of the save cannot be missed.
    raw_->exec("BEGIN EXCLUSIVE");
    testing::internal::CaptureStderr();
    sql(*holder, "ROLLBACK");
    wait_while_saving(changes);
    const std::string err = testing::internal::GetCapturedStderr();
    // The failed removal of the saved draft shows up only in the log; the save itself still
    // reports success below, because the row did reach the server.
    EXPECT_NE(err.find("database is locked"), std::string::npos) << err;
    raw_->exec("ROLLBACK");
    auto landed = runtime_.block_on(std::move(task).join());
    ASSERT_TRUE(landed && *landed);
    EXPECT_EQ((*landed)->applied.updated, 1u);
    // On disk the draft still carries its mark, so a restart now reopens it
    // with its outcome unknown, never as work to save again.
    EXPECT_NE(stored_marks().find(name_), std::string::npos) << stored_marks();
    // The next write of any table writes the removal.
    {
      KeptDrafts& kept = engine().tables->kept_drafts();
      std::lock_guard guard(kept.mutex);
      // The map in memory has already lost the saved draft, so writing it out again gives "{}".
      // The map is read under its own mutex.
      ASSERT_TRUE(save_kept_drafts(engine(), kept.map));
    }
    EXPECT_EQ(stored_drafts(), "{}");
    sql(*admin, "DO $$BEGIN IF (SELECT note FROM " + name_ + " WHERE id = 1) <> 'm' THEN RAISE EXCEPTION 'unsaved'; "
                "END IF; END$$");
  }

  {
    SCOPED_TRACE("the connection is closed by force under a stalled save");
    stage_note("m", "z");
    sql(*holder, "BEGIN; SELECT 1 FROM " + name_ + " WHERE id = 1 FOR UPDATE");
    auto task = base::spawn(runtime_.executor(), save_table_edits(engine_, handle_, schema_, name_));
    support::wait_for_row_lock(*admin, name_);
    // The close cancels the save in the database and answers once the
    // save's own answer (rolled back) has settled the kept draft: the draft
    // stays, as plain work without the mark.
    ASSERT_TRUE(within(disconnect_connection(engine_, "c", UnsavedWork{}, true)));
    auto cut = runtime_.block_on(std::move(task).join());
    ASSERT_TRUE(cut);
    // The task did finish, as the line above shows, but the save inside it answers with an error.
    EXPECT_FALSE(*cut);
    EXPECT_EQ(stored_marks(), "[]");
    EXPECT_NE(stored_drafts().find(name_), std::string::npos) << stored_drafts();
    // The row stays locked until after the save has answered, so it ended because of the close and
    // not because the row came free.
    sql(*holder, "ROLLBACK");
    sql(*admin, "DO $$BEGIN IF (SELECT note FROM " + name_ + " WHERE id = 1) <> 'm' THEN RAISE EXCEPTION 'written'; "
                "END IF; END$$");

    // The table is opened again on the handle of the new connection, and its state must take up
    // the draft from the kept ones. With the mark gone, the outcome is not unknown.
    open_table(handle_of(connect("c")));
    std::lock_guard guard(state()->mutex);
    EXPECT_FALSE(state()->outcome_unknown);
    EXPECT_EQ(state()->draft.updates.size(), 1u);
  }
  // Sends the restored draft without staging anything again, which shows that it still holds the
  // change from m to z.
  core::Result<SavedTable> again = save();
  ASSERT_TRUE(again) << core::debug_string(again.error());
  EXPECT_EQ(again->applied.updated, 1u);
  sql(*admin, "DO $$BEGIN IF (SELECT note FROM " + name_ + " WHERE id = 1) <> 'z' THEN RAISE EXCEPTION 'unsaved'; "
              "END IF; END$$");
  sql(*admin, "DROP TABLE " + name_);
}

// One value with a NUL, per engine: PostgreSQL refuses it before anything
// is sent; MariaDB and SQLite store it whole.
TEST_F(TableSaveLiveTest, AValueWithANulArrivesWholeOrTheSaveIsRefused) {
  // The length is needed: built from the literal alone, the string would end at the NUL and hold
  // just "a".
  const std::string nul("a\0b", 3);
  {
    SCOPED_TRACE("PostgreSQL");
    VESK_REQUIRE_POSTGRES(pg);
    auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
    ASSERT_TRUE(admin);
    sql(*admin, "DROP TABLE IF EXISTS " + name_ + "; CREATE TABLE " + name_ + " (id int PRIMARY KEY, note text)");
    open_table(open_server(pg, core::EngineKind::Postgres));
    stage_insert("1", nul);
    core::Result<SavedTable> refused = save();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "PostgreSQL text cannot hold a NUL character (column note)");
    sql(*admin, "DO $$BEGIN IF EXISTS (SELECT 1 FROM " + name_ + ") THEN RAISE EXCEPTION 'sent'; END IF; END$$");
    sql(*admin, "DROP TABLE " + name_);
    // Each engine's block closes its connections before the next one opens its own and changes
    // schema_ or name_.
    within(close_all_connections(engine_));
  }
  {
    SCOPED_TRACE("MariaDB");
    VESK_REQUIRE_MYSQL(my);
    auto admin = support::run(core::MySqlConnection::connect(support::mysql_options(my)));
    ASSERT_TRUE(admin);
    auto my_sql = [&](const std::string& text) { ASSERT_TRUE(support::run(admin->execute(text))) << text; };
    my_sql("DROP TABLE IF EXISTS " + name_);
    my_sql("CREATE TABLE " + name_ + " (id int PRIMARY KEY, note text)");
    // MariaDB has no schemas inside a database, so the database name takes that place in the
    // table's key.
    schema_ = my.database;
    open_table(open_server(my, core::EngineKind::MySql));
    stage_insert("1", nul);
    core::Result<SavedTable> saved = save();
    ASSERT_TRUE(saved) << core::debug_string(saved.error());
    auto stored = support::run(admin->query_params("SELECT HEX(note) FROM " + name_, {}));
    ASSERT_TRUE(stored && stored->rows.size() == 1u);
    // Hex makes the NUL visible: the bytes 61 00 62 give "610062", while a value cut at the NUL
    // would give "61".
    EXPECT_EQ(stored->rows[0][0], "610062");
    my_sql("DROP TABLE " + name_);
    within(close_all_connections(engine_));
  }
  {
    SCOPED_TRACE("SQLite");
    schema_ = "main";
    // name_ may change only here, because the server tables above are created and dropped by the
    // old name.
    name_ = "items";
    open_table(open_sqlite("nul.sqlite", "CREATE TABLE items (id INTEGER PRIMARY KEY, note TEXT);"));
    stage_insert("1", nul);
    core::Result<SavedTable> saved = save();
    ASSERT_TRUE(saved) << core::debug_string(saved.error());
    within(close_all_connections(engine_));
    support::RawDb outside(dir_.path() / "nul.sqlite");
    EXPECT_EQ(outside.scalar("SELECT hex(note) FROM items"), "610062");
  }
}

// A large save lets go of its copies of the draft on another thread: the
// state it leaves must be whole and usable at once, round after round.
TEST_F(TableSaveLiveTest, ALargeSaveLeavesAStateThatTheNextEditsAndSaveUse) {
  // Derived from the constant, so the row count stays above it when the constant changes.
  constexpr int rows = static_cast<int>(released_table_rows) + 500;
  schema_ = "main";
  name_ = "items";
  open_table(open_sqlite("large.sqlite", "CREATE TABLE items (id INTEGER PRIMARY KEY, note TEXT);"
                                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                             std::to_string(rows) +
                                             ") INSERT INTO items SELECT i, 'round 0 row ' || i FROM n;"));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto staged = run_table_command(engine(), {handle_, schema_, name_, true, true}, [&](TableEdit& edit) {
      for (int id = 1; id <= rows; ++id) {
        const std::string key = std::to_string(id);
        const std::string note = " row " + key;
        // For id 7 in round 2 the original is "round 1 row 7" and the edited note "round 2 row 7",
        // so the second round builds on what the first one saved.
        edit.state.draft.updates[{key}] =
            StagedRow{{key, "round " + std::to_string(round - 1) + note}, {key, "round " + std::to_string(round) + note}};
      }
      return std::optional<std::string>();
    });
    ASSERT_TRUE(std::holds_alternative<TableChanges>(staged));
    core::Result<SavedTable> saved = save();
    ASSERT_TRUE(saved) << core::debug_string(saved.error());
    EXPECT_EQ(saved->applied.updated, static_cast<std::uint64_t>(rows));
    EXPECT_TRUE(saved->changes.staged.empty());
    {
      std::lock_guard guard(state()->mutex);
      // The draft, the kept draft, the undo base and the undo steps can each hold rows of the
      // saved draft, so all four are checked.
      EXPECT_TRUE(state()->draft.empty());
      EXPECT_TRUE(state()->kept->empty());
      EXPECT_TRUE(state()->undo_base.empty());
      EXPECT_TRUE(state()->undo.empty());
    }
    EXPECT_EQ(stored_drafts(), "{}");
  }
  // Waits for the frees handed to the other thread, so that none is still running while the
  // connections close.
  base::wait_for_later_frees();
  within(close_all_connections(engine_));
  support::RawDb outside(dir_.path() / "large.sqlite");
  // Each row is compared with the text built from its own id, so the count reaches the full number
  // only if round 2 wrote every row with its own value.
  EXPECT_EQ(outside.scalar("SELECT count(*) FROM items WHERE note = 'round 2 row ' || id"), std::to_string(rows));
}

}  // namespace
}  // namespace vesk::engine
