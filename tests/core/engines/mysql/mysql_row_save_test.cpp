// Saving staged row edits on MariaDB: one transaction for the whole save,
// the checks that come before it, conflicts and found-row counting.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/catalog/table_structure.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

class MySqlRowSaveTest : public test_mysql::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec({"CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10) NOT NULL) ENGINE=InnoDB",
          "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"});
  }

  TableRef t() const { return TableRef{database_, "t"}; }

  static RowUpdate update(std::string id, std::string from, std::string to) {
    return RowUpdate{{id}, {CellEdit{"v", std::move(to)}}, {CellEdit{"id", id}, CellEdit{"v", std::move(from)}}};
  }

  // What the save's session keeps between saves, read on the pooled
  // session a save takes next (the pool hands out the latest given back),
  // with that session's id.
  std::string session_variables() {
    auto read = run(engine().query_rows(
        "SELECT CAST(CONNECTION_ID() AS CHAR), CONCAT_WS(',', @vesk_save, @vesk_step, @vesk_count, @vesk_rows)", {}));
    if (!read || read->size() != 1 || read->front().size() != 2) return "<unread>";
    return read->front()[0].value_or("?") + ":" + read->front()[1].value_or("");
  }

  bool on_mariadb() {
    auto version = run(engine().server_version());
    return version && is_mariadb_version(*version);
  }

  std::string contents() {
    std::string text;
    for (const auto& row : rows("SELECT id, v FROM t ORDER BY id")) text += *row[0] + "=" + *row[1] + " ";
    return text;
  }
};

TEST_F(MySqlRowSaveTest, NothingToSaveAndReadOnlyEnginesDoNoWork) {
  // A table that does not exist shows that nothing was looked up.
  const std::vector<TableEdits> empty{TableEdits{TableRef{database_, "nope"}, {}, {}, {}}};
  auto saved = run(engine().save_rows(empty));
  ASSERT_TRUE(saved) << debug_string(saved.error());
  EXPECT_EQ(*saved, RowSaveCounts{});

  test::run(engine().close_pool());
  engine_.reset();
  const std::vector<TableEdits> edits{TableEdits{TableRef{database_, "nope"}, {update("1", "a", "b")}, {}, {}}};
  auto refused = run(engine(true).save_rows(edits));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  EXPECT_EQ(refused.error().message, "This connection is read only");
}

TEST_F(MySqlRowSaveTest, AllChangesAreSavedTogetherAndRewritingAValueIsNoConflict) {
  const std::vector<RowUpdate> updates{update("1", "a", "a"), update("2", "b", "B")};
  const std::vector<RowInsert> inserts{RowInsert{{CellEdit{"id", "4"}, CellEdit{"v", "d"}}}};
  const std::vector<RowDelete> deletes{RowDelete{{"3"}, {CellEdit{"id", "3"}, CellEdit{"v", "c"}}}};
  auto saved = run(engine().save_table_rows(t(), updates, inserts, deletes));
  ASSERT_TRUE(saved) << debug_string(saved.error());
  EXPECT_EQ(*saved, (RowSaveCounts{2, 1, 1}));
  EXPECT_EQ(contents(), "1=a 2=B 4=d ");
}

TEST_F(MySqlRowSaveTest, ARowRemovedMeanwhileIsAConflictAndNothingIsSaved) {
  exec({"DELETE FROM t WHERE id = 2"});
  const std::vector<RowUpdate> updates{update("1", "a", "x"), update("2", "b", "y")};
  auto saved = run(engine().save_table_rows(t(), updates, {}, {}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(saved.error().message, "One or more rows changed or were removed");
  EXPECT_EQ(saved.error().hint, "Reload the table and try again. Nothing was saved.");
  EXPECT_EQ(contents(), "1=a 3=c ");

  // A database refusal rolls back the first insert the same way.
  const std::vector<RowInsert> bad{RowInsert{{CellEdit{"id", "9"}, CellEdit{"v", "z"}}},
                                   RowInsert{{CellEdit{"id", "10"}, CellEdit{"v", std::nullopt}}}};
  auto refused = run(engine().save_table_rows(t(), {}, bad, {}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(contents(), "1=a 3=c ");
}

TEST_F(MySqlRowSaveTest, AMyIsamTableIsRefusedBeforeAnythingIsWritten) {
  exec({"CREATE TABLE m (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=MyISAM"});
  const std::vector<TableEdits> edits{
      TableEdits{t(), {update("1", "a", "x")}, {}, {}},
      TableEdits{TableRef{database_, "m"}, {}, {RowInsert{{CellEdit{"id", "1"}, CellEdit{"v", "m"}}}}, {}}};
  auto saved = run(engine().save_rows(edits));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "This table cannot save an atomic edit batch");
  EXPECT_EQ(contents(), "1=a 2=b 3=c ");
  EXPECT_EQ(value("SELECT COUNT(*) FROM m"), "0");
}

// Each table is read under the lock its writes take, in the save's own
// transaction: a table gone or keyed otherwise by then writes nothing of
// any table, and a unique key stands in for a missing primary key.
TEST_F(MySqlRowSaveTest, WhatEachTableIsWhenLockedDecidesTheWholeSave) {
  exec({"CREATE TABLE u (code VARCHAR(5) NOT NULL, v VARCHAR(10), UNIQUE KEY (code)) ENGINE=InnoDB",
        "INSERT INTO u VALUES ('k', 'x')"});
  const auto keyed = [](TableRef table, std::vector<RowUpdate> updates, std::vector<std::string> key) {
    TableEdits edits{std::move(table), std::move(updates), {}, {}};
    edits.key_columns = std::move(key);
    return edits;
  };
  const RowUpdate on_u{{"k"}, {CellEdit{"v", "y"}}, {CellEdit{"code", "k"}, CellEdit{"v", "x"}}};
  struct Case {
    const char* name;
    std::vector<TableEdits> edits;
    std::optional<std::string> refusal;  // the error's message; none when saved
    const char* t_after;
    const char* u_after;
  };
  const Case cases[] = {
      {"a table gone",
       {keyed(t(), {update("1", "a", "x")}, {"id"}), keyed(TableRef{database_, "gone"}, {on_u}, {"code"})},
       std::string(table_not_found_error(TableRef{database_, "gone"}).message),
       "1=a 2=b 3=c ",
       "x"},
      {"keyed otherwise",
       {keyed(TableRef{database_, "u"}, {on_u}, {"code"}), keyed(t(), {update("1", "a", "x")}, {"v"})},
       std::string(key_changed_error().message),
       "1=a 2=b 3=c ",
       "x"},
      {"a unique key for its key",
       {keyed(t(), {update("1", "a", "x")}, {"id"}), keyed(TableRef{database_, "u"}, {on_u}, {"code"})},
       std::nullopt,
       "1=x 2=b 3=c ",
       "y"},
  };
  for (const Case& c : cases) {
    auto saved = run(engine().save_rows(c.edits));
    if (c.refusal) {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().message, *c.refusal) << c.name;
    } else {
      ASSERT_TRUE(saved) << c.name << ": " << debug_string(saved.error());
      EXPECT_EQ(*saved, (RowSaveCounts{2, 0, 0})) << c.name;
    }
    EXPECT_EQ(contents(), c.t_after) << c.name;
    EXPECT_EQ(value("SELECT v FROM u"), c.u_after) << c.name;
  }
}


// The writes and their commit go to the server together; it commits only
// when each write changed the rows the save requires. A stale key, a
// failing write or a commit each answer as a save written step by step
// would, on a session whose variables an earlier save could have left
// saying otherwise.
TEST_F(MySqlRowSaveTest, TheServerCommitsTheWritesOnlyWhenEachChangedTheRowsItWasMadeFor) {
  if (!on_mariadb()) GTEST_SKIP() << "MariaDB's compound statement";
  struct Case {
    const char* name;
    std::vector<RowUpdate> updates;
    std::vector<RowInsert> inserts;
    std::vector<RowDelete> deletes;
    std::optional<RowSaveCounts> saved;
    const char* detail;  // the failure's detail starts so
    const char* after;
    bool cleared;  // the statement ran to its end and left no variable set
  };
  const auto insert = [](const char* id, const char* v) { return RowInsert{{CellEdit{"id", id}, CellEdit{"v", v}}}; };
  const Case cases[] = {
      {"a stale key", {update("1", "a", "x"), update("2", "was", "y")}, {}, {}, std::nullopt,
       "Change 2 of 2: original values no longer match", "1=a 2=b 3=c ", true},
      {"a duplicate key on the second write", {}, {insert("4", "d"), insert("1", "dup")}, {}, std::nullopt,
       "Change 2 of 2", "1=a 2=b 3=c ", false},
      {"each write as required",
       {update("1", "a", "x")},
       {insert("4", "d")},
       {RowDelete{{"3"}, {CellEdit{"id", "3"}, CellEdit{"v", "c"}}}},
       RowSaveCounts{1, 1, 1}, "", "1=x 2=b 4=d ", true},
  };
  for (const Case& c : cases) {
    // What a save of one write that committed would leave if nothing cleared it.
    ASSERT_TRUE(run(engine().execute_cancelable("SET @vesk_save = '1', @vesk_step = 2, @vesk_rows = '1 1 1 '")));
    const std::string poisoned = session_variables();
    auto saved = run(engine().save_table_rows(t(), c.updates, c.inserts, c.deletes));
    if (c.saved) {
      ASSERT_TRUE(saved) << c.name << ": " << debug_string(saved.error());
      EXPECT_EQ(*saved, *c.saved) << c.name;
    } else {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_NE(saved.error().kind, ErrorKind::OutcomeUnknown) << c.name << ": " << debug_string(saved.error());
      EXPECT_THAT(saved.error().detail.value_or(""), ::testing::StartsWith(c.detail)) << c.name;
      EXPECT_THAT(saved.error().hint.value_or(""), ::testing::EndsWith("Nothing was saved.")) << c.name;
    }
    EXPECT_EQ(contents(), c.after) << c.name;
    const std::string left = session_variables();
    EXPECT_EQ(left.substr(0, left.find(':')), poisoned.substr(0, poisoned.find(':'))) << c.name;
    if (c.cleared) {
      EXPECT_EQ(left.substr(left.find(':')), ":") << c.name;
    }
  }
}

// Waits until a prepared statement in `database` runs an UPDATE (inside a
// compound statement the server shows the statement it is at), or a
// minute passes.
base::Async<void> wait_until_updating(MySqlConnection& watcher, std::string database) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string sql =
        "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = ? AND COMMAND = 'Execute' AND LEFT(INFO, 7) = 'UPDATE '";
    std::vector<std::optional<std::string>> params{database};
    auto found = co_await mysql_fetch_rows(watcher, std::move(sql), std::move(params));
    if (found && !found->rows.empty()) co_return;
    co_await base::sleep_for(std::chrono::milliseconds(20));
  }
}

// A stop while the writes wait on another session's row lock lands before
// their commit: nothing is written, the answer says so, and the session is
// fit for the next save.
TEST_F(MySqlRowSaveTest, AStopWhileTheWritesWaitOnALockSavesNothing) {
  if (!on_mariadb()) GTEST_SKIP() << "MariaDB's compound statement";
  auto holder = run(MySqlConnection::connect(options()));
  ASSERT_TRUE(holder) << holder.error().display;
  ASSERT_TRUE(run(holder->execute("START TRANSACTION")));
  ASSERT_TRUE(run(holder->execute("SELECT id FROM t WHERE id = 1 FOR UPDATE")));
  auto watcher = run(MySqlConnection::connect(options()));
  ASSERT_TRUE(watcher) << watcher.error().display;

  auto stopped = run([](MySqlEngine& engine, TableRef table, RowUpdate edit, MySqlConnection& watcher,
                        std::string database) -> base::Async<Result<RowSaveCounts>> {
    base::CancelHandle handle;
    auto save = [](MySqlEngine& engine, TableRef table, RowUpdate edit,
                   base::CancelHandle handle) -> base::Async<Result<RowSaveCounts>> {
      std::vector<RowUpdate> updates;
      updates.push_back(std::move(edit));
      co_return co_await base::with_cancel_scope(handle, engine.save_table_rows(std::move(table), std::move(updates), {}, {}));
    };
    auto task = base::spawn(co_await boost::asio::this_coro::executor, save(engine, table, std::move(edit), handle));
    co_await wait_until_updating(watcher, database);
    handle.cancel();
    auto joined = co_await std::move(task).join();
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  }(engine(), t(), update("1", "a", "x"), *watcher, database_));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled) << debug_string(stopped.error());
  EXPECT_EQ(stopped.error().message, "Stopped");
  EXPECT_EQ(stopped.error().hint, "Nothing was saved.");
  ASSERT_TRUE(run(holder->execute("ROLLBACK")));
  EXPECT_EQ(contents(), "1=a 2=b 3=c ");

  auto next = run(engine().save_table_rows(t(), {update("1", "a", "y")}, {}, {}));
  ASSERT_TRUE(next) << debug_string(next.error());
  EXPECT_EQ(contents(), "1=y 2=b 3=c ");
  holder->close();
  watcher->close();
}

}  // namespace
}  // namespace vesk::core
