/*
 * Checks the counting of unsaved work over a list of tabs and the sentences built from those
 * counts. The first test feeds counts straight to the wording functions, the second builds a
 * workspace and counts it. A tab in a transaction is counted there and not under edits.
 */
#include "engine/shell/unsaved_work.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/workspace/workspace.h"

namespace vesk::engine {
namespace {

TEST(UnsavedWorkTest, WordsFollowTheCounts) {
  struct Case {
    UnsavedWork work;
    const char* summary;
    const char* consequences;
  };
  // "has" or "have" follows the tab count, and transactions and running queries take the singular
  // at one. Edits stay plural: one edit still reads "unsaved edits". The consequence sentences do
  // not vary with the numbers.
  const Case cases[] = {
      {{}, "", ""},
      {{.tabs = 1, .transactions = 1}, "1 tab has an uncommitted transaction.",
       "Uncommitted changes will be rolled back."},
      {{.tabs = 2, .edits = 1, .running = 2}, "2 tabs have unsaved edits or running queries.",
       "Unsaved edits will be lost. Running queries will be stopped."},
      {{.tabs = 3, .transactions = 2, .edits = 1, .running = 1},
       "3 tabs have uncommitted transactions, unsaved edits or a running query.",
       "Uncommitted changes will be rolled back. Unsaved edits will be lost. Running queries will be stopped."},
      // The tab count is printed as given.
      {{.tabs = 0, .running = 1}, "0 tabs have a running query.", "Running queries will be stopped."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unsaved_summary(c.work), c.summary);
    EXPECT_EQ(unsaved_consequences(c.work), c.consequences);
    std::string joined = c.summary;
    // The space goes in only after a summary, so a case without any work joins to an empty string.
    if (!joined.empty()) joined += " ";
    joined += c.consequences;
    EXPECT_EQ(close_consequences(c.work), joined);
  }
}

TEST(UnsavedWorkTest, ATransactionHidesEditsAndOnlyListedOpenTabsCount) {
  Workspace w;
  // The second text is the one the tab was opened with. A tab counts as edited when the two
  // differ.
  auto query = [&](std::string sql, std::string opened) {
    return w.push_tab("c", TabKind{TabKind::Query{"Q", std::move(sql), std::move(opened), {}}});
  };
  const std::uint64_t in_tx = query("select 2", "select 1");
  const std::uint64_t edited = query("select 2", "select 1");
  const std::uint64_t changed_back = query("select 1", "select 1");
  const std::uint64_t staged = w.insert_tab_at("c", "public", "t", w.tabs.size());
  const std::uint64_t running = query("", "");
  w.in_transaction.insert(in_tx);
  w.running.insert(running);
  // Three staged edits on one tab add 1 to the edits, since tabs are counted and not rows.
  w.staged_edits[staged] = 3;

  // The edited tab is listed twice but counts once, and 999 is not open. That leaves in_tx,
  // edited, staged and running as the 4 tabs. in_tx also has changed text, yet only edited and
  // staged make up the 2 edits.
  const std::vector<std::uint64_t> all{in_tx, edited, changed_back, staged, running, 999, edited};
  EXPECT_EQ(count_unsaved_work(w, all, true),
            (UnsavedWork{.tabs = 4, .transactions = 1, .edits = 2, .running = 1}));
  // With edits switched off, the edited and staged tabs drop out entirely, which leaves the 2 tabs
  // with a transaction or a running query.
  EXPECT_EQ(count_unsaved_work(w, all, false), (UnsavedWork{.tabs = 2, .transactions = 1, .edits = 0, .running = 1}));
  EXPECT_EQ(count_unsaved_work(w, std::vector<std::uint64_t>{changed_back, 999}, true), UnsavedWork{});
}

}  // namespace
}  // namespace vesk::engine
