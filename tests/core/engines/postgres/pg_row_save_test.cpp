// Row saves on the real server: one transaction, and the affected-row check
// that catches rows someone else changed or removed meanwhile.

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <functional>

#include "base/async/cancel_handle.h"
#include "base/async/task.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_test_schema.h"

namespace vesk::core {
namespace {

using test::run;

// Every test starts from the same two small tables, a with an integer key and b with a text key,
// in the schema of the base fixture. Saves go through the engine, while other sessions play the
// users who interfere.
class PgRowSaveTest : public PgSchemaTest {
 protected:
  void SetUp() override {
    PgSchemaTest::SetUp();
    // The base SetUp can end without an engine, and then there is nothing to create the tables
    // with.
    if (!engine_) return;
    sql("CREATE TABLE a (id int PRIMARY KEY, v text); INSERT INTO a VALUES (1, 'one'), (2, 'two'), (3, 'three');"
        "CREATE TABLE b (k text PRIMARY KEY, n int); INSERT INTO b VALUES ('x', 10), ('y', 20)");
  }

  // Builds an update of a single column. The new value goes into the second member and the
  // original into the third, the reverse of the argument order. The original is what the save
  // compares with the stored row to notice a change made by someone else.
  static RowUpdate update(std::string key, std::string column, std::string was, std::string now) {
    return RowUpdate{{std::move(key)}, {CellEdit{column, std::move(now)}}, {CellEdit{column, std::move(was)}}};
  }

  // Rows of a table as "key=value", in key order.
  std::vector<std::string> contents(const std::string& name) {
    // Any name other than "a" is read with the columns of b. Rows are sorted by the whole
    // "key=value" text, which matches key order for the one-character keys used here. A NULL value
    // shows as the word NULL.
    auto rows = run(engine_->query_rows(fmt::format("SELECT {0}::text || '=' || coalesce({1}::text, 'NULL') FROM "
                                                    "\"{2}\".{3} ORDER BY 1",
                                                    name == "a" ? "id" : "k", name == "a" ? "v" : "n", schema_, name),
                                        {}));
    // A fatal assertion cannot be used in a function that returns a value, so a failed query is
    // recorded here and yields an empty list.
    EXPECT_TRUE(rows) << debug_string(rows.error());
    std::vector<std::string> out;
    if (rows) {
      for (const auto& row : *rows) out.push_back(row.at(0).value_or("<null>"));
    }
    return out;
  }

  Result<RowSaveCounts> save(std::vector<TableEdits> edits) { return run(engine_->save_rows(edits)); }

  // Saves `edits` under a cancel handle; once a statement holding `running`
  // runs, `meanwhile` acts (on another session or on the handle).
  Result<RowSaveCounts> save_while(std::vector<TableEdits> edits, std::string running,
                                   std::function<base::Async<void>(base::CancelHandle&)> meanwhile) {
    // Watching needs its own session, because the save's connection is busy waiting and the test
    // may have another one holding the lock.
    auto watcher = other_session();
    return run([](std::shared_ptr<PgEngine> engine, std::vector<TableEdits> edits, std::string running,
                  std::function<base::Async<void>(base::CancelHandle&)> meanwhile,
                  PgConnection& watcher) -> base::Async<Result<RowSaveCounts>> {
      base::CancelHandle handle;
      auto saving = [](std::shared_ptr<PgEngine> engine, std::vector<TableEdits> edits,
                       base::CancelHandle handle) -> base::Async<Result<RowSaveCounts>> {
        co_return co_await base::with_cancel_scope(handle, engine->save_rows(edits));
      };
      // The save is spawned so that it runs while this coroutine goes on. Only once the watcher
      // sees its statement running does meanwhile act. Acting earlier could come before the save
      // reaches the wait that the test is about.
      auto task = base::spawn(co_await boost::asio::this_coro::executor, saving(engine, std::move(edits), handle));
      co_await wait_until_running(watcher, running);
      co_await meanwhile(handle);
      auto joined = co_await std::move(task).join();
      // This covers a failure of the task itself. An error of the save is inside the joined value
      // and is returned unchanged.
      if (!joined) co_return fail(VeskError::other(joined.error().message()));
      co_return std::move(*joined);
    }(engine_, std::move(edits), std::move(running), std::move(meanwhile), watcher));
  }
};

TEST_F(PgRowSaveTest, TwoTablesInOneTransaction) {
  // Covers all three kinds of edit in one table plus an update in a second. The counts add up
  // across tables as updates, inserts, deletes: 1 + 1 updates, one insert and one delete give 2,
  // 1, 1. The missing value of v is stored as NULL.
  TableEdits a{table("a"), {update("1", "v", "one", "uno")}, {RowInsert{{{"id", "4"}, {"v", std::nullopt}}}},
               {RowDelete{{"3"}, {{"v", "three"}}}}};
  TableEdits b{table("b"), {update("y", "n", "20", "21")}, {}, {}};
  auto saved = save({a, b});
  ASSERT_TRUE(saved) << debug_string(saved.error());
  EXPECT_EQ(*saved, (RowSaveCounts{2, 1, 1}));
  EXPECT_EQ(contents("a"), (std::vector<std::string>{"1=uno", "2=two", "4=NULL"}));
  EXPECT_EQ(contents("b"), (std::vector<std::string>{"x=10", "y=21"}));
}

TEST_F(PgRowSaveTest, ARowRemovedMeanwhileRollsBackTheWholeSave) {
  auto other = other_session();
  ASSERT_TRUE(run(other.execute(fmt::format("DELETE FROM \"{}\".a WHERE id = 2", schema_))));
  // The first update matches its row and the second finds none, since the other session's delete
  // is already committed. The error counts changes from one, hence "Change 2 of 2", and row 1 has
  // to return to "one".
  auto saved = save({TableEdits{table("a"), {update("1", "v", "one", "uno"), update("2", "v", "two", "dos")}, {}, {}}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(saved.error().message, "One or more rows changed or were removed");
  EXPECT_EQ(saved.error().hint, std::optional<std::string>("Reload the table and try again. Nothing was saved."));
  ASSERT_TRUE(saved.error().detail);
  EXPECT_TRUE(saved.error().detail->starts_with("Change 2 of 2: original values no longer match")) << *saved.error().detail;
  EXPECT_EQ(contents("a"), (std::vector<std::string>{"1=one", "3=three"}));

  // A conflict in the second table discards the first table's changes, and
  // a delete of three rows that finds two is a conflict too.
  auto mixed = save({TableEdits{table("b"), {update("x", "n", "10", "11")}, {}, {}},
                     TableEdits{table("a"),
                                {},
                                {},
                                {RowDelete{{"1"}, {{"v", "one"}}}, RowDelete{{"2"}, {{"v", "two"}}},
                                 RowDelete{{"3"}, {{"v", "three"}}}}}});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(contents("a"), (std::vector<std::string>{"1=one", "3=three"}));
  EXPECT_EQ(contents("b"), (std::vector<std::string>{"x=10", "y=20"}));

  // A statement the database refuses: its error with the change it carried,
  // and nothing kept.
  auto refused = save({TableEdits{table("a"), {update("1", "v", "one", "uno")}, {RowInsert{{{"id", "3"}}}}, {}}});
  ASSERT_FALSE(refused);
  // Key 3 already exists, so the insert breaks the primary key. That is an error of the database
  // and must not be reported as a conflict, whose hint to reload and retry would not help.
  EXPECT_NE(refused.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(contents("a"), (std::vector<std::string>{"1=one", "3=three"}));
  // The pool's connection is usable again after each rollback.
  EXPECT_EQ(run(engine_->save_table_rows(table("a"), {update("1", "v", "one", "uno")}, {}, {})).value_or(RowSaveCounts{}),
            (RowSaveCounts{1, 0, 0}));
}

// The save's checks decide on the server, ahead of the COMMIT sent with
// them: whatever stops the save before its end leaves nothing written.
TEST_F(PgRowSaveTest, WhatStopsASaveOnTheServerStopsItsCommitToo) {
  const std::string qualified = "\"" + schema_ + "\".";
  const auto a_now = [&] { return contents("a"); };
  const std::vector<std::string> a_before{"1=one", "2=two", "3=three"};

  // A constraint checked only at COMMIT fails the COMMIT itself.
  sql("CREATE TABLE d (id int PRIMARY KEY, u int UNIQUE DEFERRABLE INITIALLY DEFERRED); INSERT INTO d VALUES (1, 1), "
      "(2, 2)");
  // Setting u to 2 in row 1 duplicates row 2, yet the UPDATE itself passes because the constraint
  // is deferred, and only the COMMIT reports it.
  auto deferred = save({TableEdits{table("d"), {RowUpdate{{"1"}, {CellEdit{"u", "2"}}, {CellEdit{"u", "1"}}}}, {}, {}}});
  ASSERT_FALSE(deferred);
  // The server answered the COMMIT with an error, so it is known that nothing was kept, and the
  // outcome must not be called unknown.
  EXPECT_NE(deferred.error().kind, ErrorKind::OutcomeUnknown) << debug_string(deferred.error());
  EXPECT_EQ(run(engine_->query_rows(fmt::format("SELECT u::text FROM {}d ORDER BY id", qualified), {}))
                .value_or(std::vector<std::vector<std::optional<std::string>>>{}),
            (std::vector<std::vector<std::optional<std::string>>>{{"1"}, {"2"}}));

  // The key changed while the save waited for the table's lock.
  auto holder = other_session();
  // The open transaction keeps the exclusive lock, so the save stops at its own LOCK TABLE until
  // the holder commits.
  ASSERT_TRUE(run(holder.execute(fmt::format("BEGIN; LOCK TABLE {}a IN ACCESS EXCLUSIVE MODE", qualified))));
  TableEdits keyed{table("a"), {update("1", "v", "one", "uno")}, {}, {}};
  // States the key the edits were built on. While the save waits, the holder moves the primary key
  // from id to v and commits, so the save gets its lock on a table whose key no longer matches.
  keyed.key_columns = {"id"};
  auto rekeyed = save_while({keyed}, "LOCK TABLE " + qualified, [&](base::CancelHandle&) -> base::Async<void> {
    (void)co_await holder.execute(fmt::format(
        "ALTER TABLE {0}a DROP CONSTRAINT a_pkey; ALTER TABLE {0}a ADD PRIMARY KEY (v); COMMIT", qualified));
  });
  ASSERT_FALSE(rekeyed);
  EXPECT_TRUE(is_key_changed_error(rekeyed.error())) << debug_string(rekeyed.error());
  EXPECT_EQ(a_now(), a_before);
  sql(fmt::format("ALTER TABLE {0}a DROP CONSTRAINT a_pkey; ALTER TABLE {0}a ADD PRIMARY KEY (id)", qualified));

  // A stop while the write waits for a row another session holds.
  ASSERT_TRUE(run(holder.execute(fmt::format("BEGIN; SELECT 1 FROM {}a WHERE id = 1 FOR UPDATE", qualified))));
  auto stopped = save_while({TableEdits{table("a"), {update("1", "v", "one", "uno")}, {}, {}}}, "UPDATE " + qualified,
                            [](base::CancelHandle& handle) -> base::Async<void> {
                              handle.cancel();
                              co_return;
                            });
  // The row lock is released only after the save has returned. Released earlier, the update could
  // have gone through, and the test would not show that the cancel ended the wait.
  ASSERT_TRUE(run(holder.execute("ROLLBACK")));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled) << debug_string(stopped.error());
  EXPECT_EQ(a_now(), a_before);

  // A table whose writes a rule rewrites saves as it always did, its
  // conflicts still caught.
  sql(fmt::format("CREATE TABLE {0}seen (v text); CREATE RULE a_seen AS ON UPDATE TO {0}a DO ALSO INSERT INTO {0}seen "
                  "VALUES (new.v)",
                  qualified));
  // The rule adds an insert into seen to each update of a, yet the count must stay at the one row
  // edited.
  auto ruled = save({TableEdits{table("a"), {update("2", "v", "two", "dos")}, {}, {}}});
  ASSERT_TRUE(ruled) << debug_string(ruled.error());
  EXPECT_EQ(*ruled, (RowSaveCounts{1, 0, 0}));
  auto gone = save({TableEdits{table("a"), {update("1", "v", "one", "uno"), update("9", "v", "nine", "nueve")}, {}, {}}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::Conflict);
  // The value dos comes from the earlier successful save. Row 1 is still "one" because the missing
  // row 9 undid its update as well.
  EXPECT_EQ(a_now(), (std::vector<std::string>{"1=one", "2=dos", "3=three"}));

  // Every one of them left the pool's connections fit for the next save.
  EXPECT_EQ(run(engine_->save_table_rows(table("b"), {update("x", "n", "10", "11")}, {}, {})).value_or(RowSaveCounts{}),
            (RowSaveCounts{1, 0, 0}));
}

TEST_F(PgRowSaveTest, NothingToSaveOpensNoConnectionAndReadOnlyIsRefusedFirst) {
  auto fresh = open_engine(false);
  ASSERT_TRUE(fresh);
  // The second table does not exist. With no edits for it the save succeeds all the same, since
  // nothing is asked of the server.
  auto empty = run(fresh->save_rows({TableEdits{table("a"), {}, {}, {}}, TableEdits{table("missing"), {}, {}, {}}}));
  ASSERT_TRUE(empty) << debug_string(empty.error());
  EXPECT_EQ(*empty, RowSaveCounts{});
  // The nines make a failure visible. With zeros as the fallback, an error would look just like an
  // empty save.
  EXPECT_EQ(run(fresh->save_table_rows(table("a"), {}, {}, {})).value_or(RowSaveCounts{9, 9, 9}), RowSaveCounts{});
  EXPECT_EQ(fresh->pool()->size(), 0u);
  run(fresh->close_pool());

  auto locked = open_engine(true);
  ASSERT_TRUE(locked);
  // The empty list is refused as well, so the read-only check comes before the shortcut for
  // nothing to save. The pool size of zero below shows that the refusal needs no connection.
  for (auto edits : {std::vector<TableEdits>{}, std::vector<TableEdits>{TableEdits{table("a"), {update("1", "v", "one", "x")}, {}, {}}}}) {
    auto refused = run(locked->save_rows(edits));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
    EXPECT_EQ(refused.error().message, "This connection is read only");
  }
  EXPECT_EQ(locked->pool()->size(), 0u);
  run(locked->close_pool());
  EXPECT_EQ(contents("a"), (std::vector<std::string>{"1=one", "2=two", "3=three"}));
}

}  // namespace
}  // namespace vesk::core
