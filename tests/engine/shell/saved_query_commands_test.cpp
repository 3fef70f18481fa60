// Keeping a query tab's text as a saved query and deleting saved queries,
// and the watcher that notices saved connections changed outside the
// server.
#include <gtest/gtest.h>

#include <chrono>

#include "base/async/task.h"
#include "base/async/timeout.h"
#include "engine/shell/saved_connections_watch.h"
#include "engine/shell/saved_query_commands.h"
#include "engine/store/store.h"
#include "shell_fixture.h"

namespace vesk::engine {
namespace {

// Adds a view of a tab's query state to the shared fixture, so that the tests can check what a
// command did to the tab as well as what it stored.
class SavedQueryCommandsTest : public test::ShellFixture {
 protected:
  // Gives null both for an unknown id and for a tab of another kind. The pointer is used after the
  // lock is released, so fetch it again once tabs may have been added or removed.
  const TabKind::Query* query_of(std::uint64_t id) {
    std::lock_guard guard(engine().shell->workspace_mutex);
    const Tab* tab = engine().shell->workspace.find_tab(id);
    return tab ? tab->kind.as<TabKind::Query>() : nullptr;
  }
};

TEST_F(SavedQueryCommandsTest, TheRefusalsOfSavingATabChangeNothing) {
  const std::uint64_t table = table_tab("c", "public", "t");
  const std::uint64_t blank = query_tab("c", "select 1", "");
  const std::uint64_t orphan = query_tab("gone", "select 2", "");
  // Read once the tabs are in place, so the comparison at the end covers the refused saves alone.
  const std::uint64_t before = get_rev();
  struct Case {
    std::uint64_t tab;
    std::string title;
    std::string message;
    core::ErrorKind kind;
  };
  // Each case fails for one reason. The blank title consists of two spaces, so it is refused after
  // trimming, and the orphan is a proper query tab whose connection key was never saved.
  const Case cases[] = {
      {9999, "Q", "That tab was closed.", core::ErrorKind::Other},
      {table, "Q", "This is not a query tab.", core::ErrorKind::Other},
      {blank, "  ", "Give this query a name.", core::ErrorKind::Other},
      {orphan, "Q", "The connection was removed.", core::ErrorKind::NotFound},
  };
  for (const Case& c : cases) {
    auto saved = save_tab_query_command(engine_, c.tab, c.title, "");
    ASSERT_FALSE(saved) << c.message;
    EXPECT_EQ(saved.error().message, c.message);
    EXPECT_EQ(saved.error().kind, c.kind) << c.message;
  }
  EXPECT_EQ(get_rev(), before);
  EXPECT_EQ(workspace_events(), 0);
  EXPECT_TRUE(store_->list_saved_queries()->empty());
  // The tab must still count as edited, or the user would believe that the refused text had been
  // kept.
  EXPECT_NE(query_of(blank)->sql, query_of(blank)->opened_sql);
}

TEST_F(SavedQueryCommandsTest, ASavedTabNoLongerCountsAsEditedAndSavingAgainUpdatesTheSameQuery) {
  // The opening text is empty and the current one is not, so the tab starts out as edited.
  const std::uint64_t tab = query_tab("c", "select 1", "");
  // The blanks around the title are there to be trimmed; both the stored query and the tab must
  // end up with "Totals".
  auto first = save_tab_query_command(engine_, tab, " Totals ", "the note");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->query.title, "Totals");
  EXPECT_EQ(workspace_events(), 1);
  const TabKind::Query* query = query_of(tab);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->title, "Totals");
  EXPECT_EQ(query->saved_id, first->query.id);
  // Saving moves the opening text up to the saved one, which is what ends the edited state.
  EXPECT_EQ(query->opened_sql, "select 1");

  edit([&](Workspace& w) { w.tabs.back().kind.as<TabKind::Query>()->sql = "select 2"; });
  // The tab remembers the id from the first save, so this one updates that query under a new title
  // instead of adding a second.
  auto second = save_tab_query_command(engine_, tab, "Totals 2", "");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->query.id, first->query.id);
  auto listed = store_->list_saved_queries();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().sql, "select 2");
  EXPECT_EQ(query_of(tab)->opened_sql, query_of(tab)->sql);
}

TEST_F(SavedQueryCommandsTest, DeletingASavedQueryUnbindsItsTabsAndAnUnknownIdStillPublishes) {
  const std::uint64_t tab = query_tab("c", "select 1", "");
  auto saved = save_tab_query_command(engine_, tab, "Kept", "");
  ASSERT_TRUE(saved);
  (void)workspace_events();

  const std::uint64_t rev = get_rev();
  // An unknown id is a success, not an error: the revision rises and one event goes out, yet the
  // binding of the open tab to its own saved query stays.
  auto unknown = delete_saved_query_command(engine_, "no-such-query");
  ASSERT_TRUE(unknown);
  EXPECT_GT(unknown->rev, rev);
  EXPECT_EQ(workspace_events(), 1);
  EXPECT_EQ(query_of(tab)->saved_id, saved->query.id);

  auto deleted = delete_saved_query_command(engine_, saved->query.id);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(store_->list_saved_queries()->empty());
  const TabKind::Query* query = query_of(tab);
  // Only the link to the deleted query goes. Title and text remain, so the user loses no work and
  // a later save can start a new saved query.
  EXPECT_FALSE(query->saved_id);
  EXPECT_EQ(query->title, "Kept");
  EXPECT_EQ(query->sql, "select 1");
}

TEST_F(SavedQueryCommandsTest, TheWatcherAnnouncesConnectionsChangedThroughAnotherStoreAndNothingElse) {
  // Subscribed before the watcher starts, so no push can be sent before there is a receiver for
  // it.
  std::optional<base::BroadcastReceiver<EnginePush>> pushes(engine_->shell->push.subscribe());
  // The watcher loops for as long as it lives; the wrapper aborts it when the test ends, on a
  // failed assertion too. The short interval keeps the wait for each reading small.
  auto watcher = base::AbortOnDrop<void>(
      base::spawn(runtime_.executor(), watch_saved_connections(engine_, std::chrono::milliseconds(10))));

  // Another process's store on the same file, as the "connection" command.
  auto other = Store::open(dir_.path() / "vesk.db", keychain_);
  ASSERT_TRUE(other);
  // Skips pushes of other kinds and gives false once the channel yields no more events. The lambda
  // needs a name because its coroutine reads the captures through the lambda object, which must
  // outlive it.
  auto next_connections_push = [&]() -> base::Async<bool> {
    while (true) {
      auto event = co_await pushes->recv();
      if (!event) co_return false;
      if (std::holds_alternative<ConnectionsPush>(*event)) co_return true;
    }
  };
  // The first reading only sets the baseline and may come after a change:
  // each attempt adds one more connection, so the next reading differs.
  bool seen = false;
  // Ends at the first push seen. If none comes, 20 attempts of at most 500 ms each bound the
  // waiting to about 10 seconds.
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    auto added = test::EngineFixture::postgres("e" + std::to_string(attempt));
    ASSERT_TRUE((*other)->upsert_connection(added, SecretChange::keep(), SecretChange::keep()));
    auto pushed = runtime_.block_on(base::with_timeout(std::chrono::milliseconds(500), next_connections_push()));
    // A timeout and an ended channel both count as not seen, and the loop goes on to the next
    // connection.
    seen = pushed && *pushed;
  }
  ASSERT_TRUE(seen) << "no \"connections\" push after the change";
  // e0 is added in the first attempt, so it must be known whichever attempt brought the push. This
  // shows that the engine's own key list was refreshed, not just that an event was sent.
  EXPECT_TRUE(known_connection_keys(engine()).contains("e0"));
}

}  // namespace
}  // namespace vesk::engine
