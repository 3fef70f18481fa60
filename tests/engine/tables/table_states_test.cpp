/*
 * Checks the registry that gives all users of one handle, schema and table name the same
 * TableState, and the changes it publishes to subscribers. Most tests send an edit through the
 * fixture's run(), which answers with the table's changes or with the text of a refusal, and then
 * look at the state, the receiver's queue and the staged counts. A receiver gets only what is
 * published after it subscribed, so where a test reads one, the subscription comes after the setup
 * and before the step under test.
 */
#include "engine/tables/table_states.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/tables/stage_values.h"
#include "engine/state/shell_state.h"
#include "engine/tables/table_fixture.h"

namespace vesk::engine {
namespace {

using test::row;

class TableStatesTest : public test::TableFixture {};

TEST_F(TableStatesTest, ConcurrentOpensOfOneKeyShareOneState) {
  std::vector<std::shared_ptr<TableState>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own slot of a vector that already has its full size, so the slots
    // need no lock; join() makes them readable below.
    threads.emplace_back([&, i] { seen[i] = table_state_get_or_open(*engine().tables, 9, "s", "t"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
  EXPECT_EQ(table_state_get(*engine().tables, 9, "s", "t"), seen.front());
  // A plain lookup answers null for a key that nobody opened, and the list of open keys below
  // shows that it adds none.
  EXPECT_FALSE(table_state_get(*engine().tables, 10, "s", "t"));
  EXPECT_EQ(open_table_keys_of(engine(), 9), (std::vector<TableKey>{{"s", "t", 9}}));
}

TEST_F(TableStatesTest, ARevisionNeverGoesBackAcrossACloseAndReopen) {
  ASSERT_TRUE(std::holds_alternative<TableChanges>(run([](TableEdit& e) {
    e.state.draft.inserts.push_back({1, std::vector<InsertCell>(4)});
    return std::nullopt;
  })));
  const std::uint64_t before = state()->revision;
  EXPECT_GT(before, 0u);
  // Closing drops the state, so the same edit now starts from an empty draft; its revision must
  // still pass the one seen before the close.
  engine().tables->close(table_key(handle, "public", "items"));
  auto changes = engine().tables->subscribe();
  auto reply = run([](TableEdit& e) {
    e.state.draft.inserts.push_back({1, std::vector<InsertCell>(4)});
    return std::nullopt;
  });
  ASSERT_TRUE(std::holds_alternative<TableChanges>(reply));
  EXPECT_GT(std::get<TableChanges>(reply).rev, before);
}

TEST_F(TableStatesTest, OnlyAChangedViewIsPublishedAndCounted) {
  std::uint64_t tab = 0;
  {
    std::lock_guard guard(engine().shell->workspace_mutex);
    tab = engine().shell->workspace.insert_tab_at("c1", "public", "items", 0);
  }
  auto tab_count = [&] {
    std::lock_guard guard(engine().shell->workspace_mutex);
    const auto& staged = engine().shell->workspace.staged_edits;
    // A tab without an entry counts as zero, so this helper cannot tell a missing entry from a
    // stored 0.
    return staged.contains(tab) ? staged.at(tab) : 0;
  };
  auto changes = engine().tables->subscribe();
  auto add = [](TableEdit& e) -> std::optional<std::string> {
    e.state.draft.inserts.push_back({e.state.draft.inserts.size() + 1, std::vector<InsertCell>(e.columns.size())});
    return std::nullopt;
  };
  auto nothing = [](TableEdit&) -> std::optional<std::string> { return std::nullopt; };
  run(add);
  auto first = changes.try_recv();
  // The outer optional says that something was queued, the inner result that it is a change and
  // not a report of lost ones.
  ASSERT_TRUE(first && first->has_value());
  const auto& view = std::get<TableViewChange>(**first);
  EXPECT_EQ(view.view->counts.inserted, 1u);
  EXPECT_EQ(engine().tables->staged_counts().at(table_key(handle, "public", "items")), 1u);
  // The table's tab shows the count at once.
  EXPECT_EQ(tab_count(), 1u);

  // A command that changes nothing answers the cached view and sends nothing.
  const auto same = std::get<TableChanges>(run(nothing));
  // The same revision shows that the command did not count as a change, though it ran and was
  // accepted.
  EXPECT_EQ(same.rev, view.view->rev);
  EXPECT_FALSE(changes.try_recv());

  // The last staged change gone: the count entry goes with it.
  run([](TableEdit& e) -> std::optional<std::string> {
    e.state.draft.inserts.clear();
    return std::nullopt;
  });
  EXPECT_TRUE(engine().tables->staged_counts().empty());
  EXPECT_EQ(tab_count(), 0u);
}

TEST_F(TableStatesTest, ARefusalChangesNothingAndPublishesNothing) {
  // An accepted command that changes nothing runs first, so whatever a first command publishes is
  // out before the subscription.
  run([](TableEdit&) { return std::nullopt; });
  auto changes = engine().tables->subscribe();
  auto reply = run([](TableEdit& e) -> std::optional<std::string> {
    e.state.draft.inserts.push_back({7, {}});
    // The edit takes its own insert back before it refuses, so the draft is as it was when the
    // text is returned.
    e.state.draft.inserts.clear();
    return std::string("no");
  });
  EXPECT_EQ(std::get<std::string>(reply), "no");
  EXPECT_FALSE(changes.try_recv());
}

TEST_F(TableStatesTest, UndoKeepsTheLatestTwoHundredSteps) {
  // Command i records the draft before it, which holds i inserts. The 201 commands thus record
  // sizes 0 to 200, and a limit of 200 leaves sizes 1 to 200.
  for (int i = 0; i < 201; ++i) {
    run([i](TableEdit& e) -> std::optional<std::string> {
      e.state.draft.inserts.push_back({static_cast<std::uint64_t>(i + 1), std::vector<InsertCell>(4)});
      return std::nullopt;
    });
  }
  auto s = state();
  std::lock_guard guard(s->mutex);
  ASSERT_EQ(s->undo.size(), max_undo_steps);
  // The oldest recorded draft (the empty one) is gone.
  EXPECT_EQ(s->undo.front().inserts.size(), 1u);
  // The base follows the draft after each command, so the next step is measured from the current
  // draft.
  EXPECT_EQ(s->undo_base, s->draft);
}

TEST_F(TableStatesTest, ALaggingSubscriberIsToldHowManyChangesItLost) {
  auto changes = engine().tables->subscribe();
  // Nothing is read while these go out, so the queue overflows by three and the first receive
  // reports the loss instead of a change.
  for (std::size_t i = 0; i < TableStates::change_capacity + 3; ++i) {
    publish_table_state(engine(), TableChange{handle, table_key(handle, "public", "items"), true});
  }
  auto first = changes.try_recv();
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error().kind, base::BroadcastRecvError::Kind::Lagged);
  EXPECT_EQ(first->error().skipped, 3u);
}

TEST_F(TableStatesTest, AConnectionChangeOfAGoneHandleDropsItsCounts) {
  engine().tables->set_staged_count(table_key(77, "s", "t"), 3);
  engine().tables->set_staged_count(table_key(handle, "s", "t"), 2);
  // The first change is for a handle that is still open and must leave its count alone; the second
  // is for handle 77, which has no session, so its count goes.
  publish_table_state(engine(), HandleAccessChange{handle, open_session_info(engine(), handle)});
  publish_table_state(engine(), HandleAccessChange{77, open_session_info(engine(), 77)});
  EXPECT_EQ(engine().tables->staged_counts(), (std::map<TableKey, std::uint64_t>{{table_key(handle, "s", "t"), 2}}));
}

TEST_F(TableStatesTest, QueryNumbersRiseByOne) {
  const std::uint64_t first = next_table_query_seq(*engine().tables, handle, "public", "items");
  EXPECT_EQ(next_table_query_seq(*engine().tables, handle, "public", "items"), first + 1);
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    // At the largest value the next number wraps round to 0, as unsigned arithmetic does. The
    // scope frees the mutex before the next number is asked for.
    s->query_seq = std::numeric_limits<std::uint64_t>::max();
  }
  EXPECT_EQ(next_table_query_seq(*engine().tables, handle, "public", "items"), 0u);
}

TEST_F(TableStatesTest, RefreshingAHandlesTablesShowsItsAccess) {
  run([](TableEdit&) { return std::nullopt; });
  auto changes = engine().tables->subscribe();
  mark_handle_lost(engine(), handle);
  std::vector<std::string> seen;
  while (auto change = changes.try_recv()) {
    ASSERT_TRUE(change->has_value());
    if (std::holds_alternative<HandleAccessChange>(**change)) seen.push_back("connection");
    if (const auto* view = std::get_if<TableViewChange>(&**change)) {
      seen.push_back("view");
      EXPECT_EQ(view->view->access, EditAccess::unavailable());
    }
  }
  // The order matters: subscribers hear about the connection first, then get the table's view with
  // editing unavailable.
  EXPECT_EQ(seen, (std::vector<std::string>{"connection", "view"}));
}

}  // namespace
}  // namespace vesk::engine
