/*
 * Drives the saving of open tabs against a real store and reads the result back with SQL. A change
 * goes to the workspace under its lock and yields a save generation; the save is then scheduled,
 * flushed, made directly with save_tabs_locked or left to the last handle. The save slot, guarded
 * by its own mutex, tells which generation was saved last and whether a task is still pending. The
 * tabs_write_allowed hook lets the tests delay, count or refuse writes.
 */
#include "engine/workspace/tabs_saving.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "engine/state/shell_state.h"
#include "engine/support/engine_fixture.h"
#include "engine/workspace/load_workspace.h"

namespace vesk::engine {
namespace {

using namespace std::chrono_literals;

// Saving with the real timers of the runtime, on the real store; a trigger
// counts the writes of "ui.tabs".
class TabsSavingTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c"));
    // The count needs a trigger for inserting and one for updating, since a later save may replace
    // the row of the first. Both exist before the workspace is loaded, so a write made by loading
    // would be counted too.
    raw_->exec(
        "CREATE TABLE tabs_writes (n INTEGER);"
        "CREATE TRIGGER count_tabs_insert AFTER INSERT ON ui_state WHEN NEW.key = 'ui.tabs' "
        "BEGIN INSERT INTO tabs_writes VALUES (1); END;"
        "CREATE TRIGGER count_tabs_update AFTER UPDATE ON ui_state WHEN NEW.key = 'ui.tabs' "
        "BEGIN INSERT INTO tabs_writes VALUES (1); END;");
    loaded_ = load_workspace(runtime_.executor(), core_->client(), store_);
  }

  void TearDown() override {
    // Goes first: dropping the last handle can itself save, and that save still needs the store of
    // the base fixture.
    loaded_.reset();
    EngineFixture::TearDown();
  }

  ShellState& shell() { return *loaded_->shell; }

  void refuse_writes() {
    raw_->exec(
        "CREATE TRIGGER refuse_tabs BEFORE INSERT ON ui_state WHEN NEW.key = 'ui.tabs' "
        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;");
  }

  // A change as a shell command makes it: under the workspace lock, then the
  // save asked for after the lock is released.
  std::uint64_t change(const std::function<void(Workspace&)>& edit, bool schedule = true) {
    std::uint64_t generation = 0;
    {
      std::lock_guard guard(shell().workspace_mutex);
      edit(shell().workspace);
      generation = shell().workspace.save_generation;
    }
    // With `schedule` false the change stays unsaved, so a test can save it by hand or leave it to
    // another path.
    if (schedule) schedule_tabs_save(loaded_->shell, generation);
    return generation;
  }

  std::uint64_t open_query() {
    return change([](Workspace& w) { w.open_untitled_query_tab("c", std::nullopt); });
  }

  int writes() { return std::stoi(raw_->rows("SELECT count(*) FROM tabs_writes").at(0)); }

  std::string stored_tabs() {
    auto rows = raw_->rows("SELECT value FROM ui_state WHERE key = 'ui.tabs'");
    return rows.empty() ? std::string() : rows.front();
  }

  std::string expected_document() {
    std::lock_guard guard(shell().workspace_mutex);
    return write_saved_tabs(saved_tabs_of(shell().workspace));
  }

  // The save task has ended with `generation` saved (or attempted).
  bool settled(std::uint64_t generation) {
    std::lock_guard guard(shell().save_mutex);
    return shell().save_slot.last.save_generation == generation && shell().save_slot.pending.is_finished();
  }

  static void wait_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      // ASSERT leaves only this helper, not the test, so after a timeout the test goes on with its
      // own checks.
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the save never came";
      std::this_thread::sleep_for(5ms);
    }
  }

  EngineContext loaded_;
};

TEST_F(TabsSavingTest, ABurstOfChangesIsOneWrite) {
  open_query();
  open_query();
  const std::uint64_t last = open_query();
  wait_until([&] { return settled(last); });
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(stored_tabs(), expected_document());

  // A change of what is not saved asks for no save at all.
  change([](Workspace& w) { w.set_table_mode(0, TableMode::Design); });
  // The table mode does not raise save_generation, so the call above passed a generation already
  // saved.
  std::lock_guard guard(shell().save_mutex);
  EXPECT_TRUE(shell().save_slot.pending.is_finished());
}

TEST_F(TabsSavingTest, AChangeDuringASlowSaveIsSavedAfterIt) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> checks{0};
  // Only the first check blocks. Later ones must pass straight through, as a second set_value on
  // the same promise would throw.
  shell().tabs_write_allowed = [&, released] {
    if (checks.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();
    }
    return true;
  };
  open_query();
  // Waits until the first save is inside the hook; a change made sooner could still go into the
  // first write, and there would be one write instead of two.
  entered.get_future().wait();
  // The save holds the save lock; the change itself needs only the
  // workspace lock.
  const std::uint64_t later = change([](Workspace& w) { w.open_untitled_query_tab("c", "select 2"); }, false);
  release.set_value();
  // No save was asked for the second change, so the running task has to notice the newer
  // generation itself.
  wait_until([&] { return settled(later); });
  EXPECT_EQ(writes(), 2);
  EXPECT_EQ(stored_tabs(), expected_document());
  EXPECT_NE(stored_tabs().find("select 2"), std::string::npos);
}

TEST_F(TabsSavingTest, EachFailedSaveWritesOneLineAndIsTriedAgainOnTheNextChange) {
  refuse_writes();
  std::atomic<int> attempts{0};
  shell().tabs_write_allowed = [&] {
    ++attempts;
    return true;
  };
  testing::internal::CaptureStderr();
  open_query();
  // settled() is no use here: a failed save leaves the recorded generation at 0, so the attempts
  // are counted instead.
  wait_until([&] {
    std::lock_guard guard(shell().save_mutex);
    return attempts == 1 && shell().save_slot.pending.is_finished();
  });
  open_query();
  wait_until([&] {
    std::lock_guard guard(shell().save_mutex);
    return attempts == 2 && shell().save_slot.pending.is_finished();
  });
  const std::string lines = testing::internal::GetCapturedStderr();
  const std::string line = "vesk: could not save the open tabs: local database: the disk is full\n";
  EXPECT_EQ(lines, line + line);
  {
    std::lock_guard guard(shell().save_mutex);
    EXPECT_EQ(shell().save_slot.last_error, "local database: the disk is full");
    EXPECT_EQ(shell().save_slot.last.save_generation, 0u) << "a failure keeps the last saved record";
  }
  raw_->exec("DROP TRIGGER refuse_tabs");
  // Nothing changed since the failure, yet this save writes, because the generation is still
  // unsaved. Success also clears last_error.
  const auto saved = save_tabs_locked(shell());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_FALSE(shell().save_slot.last_error);
}

TEST_F(TabsSavingTest, AnUndoneChangeOrNoChangeWritesNothing) {
  const std::uint64_t opened = change([](Workspace& w) { w.open_untitled_query_tab("c", std::nullopt); }, false);
  change([](Workspace& w) { w.open_untitled_query_tab("c", std::nullopt); }, false);
  // True means a write was made. The call right after finds nothing new and gives false, which is
  // no failure.
  ASSERT_EQ(save_tabs_locked(shell()), TabsSaved(true));
  EXPECT_EQ(save_tabs_locked(shell()), TabsSaved(false));
  // Away and back again: a new generation, the same saved form.
  change([&](Workspace& w) { w.activate_tab(opened); }, false);
  const auto back = change([](Workspace& w) { w.activate_tab(1); }, false);
  EXPECT_EQ(save_tabs_locked(shell()), TabsSaved(false));
  EXPECT_EQ(shell().save_slot.last.save_generation, back);
  EXPECT_EQ(writes(), 1);
}

TEST_F(TabsSavingTest, TheLastHandleToGoSavesAChangedWorkspace) {
  change([](Workspace& w) { w.open_untitled_query_tab("c", "select 9"); }, false);
  const std::string expected = expected_document();
  std::vector<EngineContext> copies(3, loaded_);
  loaded_.reset();
  copies.pop_back();
  copies.pop_back();
  // One of the four handles is left, so nothing has been saved yet. Dropping it saves before
  // clear() returns, as the count is read at once.
  EXPECT_EQ(writes(), 0);
  copies.clear();
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(stored_tabs(), expected);
}

TEST_F(TabsSavingTest, AProcessThatMustNotWriteSkipsTheWriteUntilTheNextChange) {
  std::atomic<int> asked{0};
  shell().tabs_write_allowed = [&] {
    ++asked;
    return false;
  };
  change([](Workspace& w) { w.open_untitled_query_tab("c", std::nullopt); }, false);
  // The refusal is remembered for this generation; the second flush therefore does not reach the
  // hook.
  flush_tabs_if_changed(loaded_->shell);
  flush_tabs_if_changed(loaded_->shell);
  EXPECT_EQ(asked, 1) << "a skipped write is not asked again without a change";
  loaded_.reset();
  EXPECT_EQ(writes(), 0);
}

// Many tasks change the workspace and copy and drop the engine handle while
// the save tasks run; the sanitizers of the test build watch the locks and
// lifetimes. The last handle to go leaves the final tabs stored.
TEST_F(TabsSavingTest, ManyTasksChangingTabsWhileHandlesComeAndGo) {
  constexpr int threads = 8;
  constexpr int rounds = 150;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t, handle = loaded_] {
      for (int i = 0; i < rounds; ++i) {
        EngineContext copy = handle;
        std::uint64_t generation = 0;
        {
          std::lock_guard guard(copy->shell->workspace_mutex);
          Workspace& w = copy->shell->workspace;
          // One step in three closes the first tab, at rounds 2, 5, 8 for worker 0 and 1, 4, 7 for
          // worker 1, unless no tab is open; the others open a query with a text of its own.
          if ((i + t) % 3 == 2 && !w.tabs.empty()) {
            w.close_tabs({w.tabs.front().id});
          } else {
            w.open_untitled_query_tab("c", std::to_string(t * rounds + i));
          }
          generation = w.save_generation;
        }
        schedule_tabs_save(copy->shell, generation);
        if (i % 20 == 0) flush_tabs_if_changed(copy->shell);
      }
    });
  }
  // After the joins the workers' handles are gone and the workspace no longer changes, so the text
  // taken next is final and the reset lets the last handle go.
  for (auto& worker : workers) worker.join();
  const std::string expected = expected_document();
  loaded_.reset();
  EXPECT_EQ(stored_tabs(), expected);
}

}  // namespace
}  // namespace vesk::engine
