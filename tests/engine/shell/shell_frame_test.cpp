/*
 * Runs small workspace edits through run_shell_command and checks what surrounds the edit. An edit
 * that changes something gives one event and one revision step, and the active tab's connection
 * goes into the settings when it differs from the recorded one. workspace_events() counts the
 * events since its previous call, so a test drains it before the step it measures.
 */
#include "engine/shell/shell_frame.h"

#include <gtest/gtest.h>

#include "engine/settings/settings_cache.h"
#include "engine/shell/shell_fixture.h"

namespace vesk::engine {
namespace {

class ShellFrameTest : public test::ShellFixture {
 protected:
  std::optional<std::string> last_connection() { return current_settings(engine()).general.last_connection_id; }
};

TEST_F(ShellFrameTest, OnlyAChangePublishesAndRaisesTheRevision) {
  (void)workspace_events();
  const std::uint64_t rev = get_rev();
  const WorkspaceDto same = run_shell_command(engine_, [](Workspace&) {});
  EXPECT_EQ(same.rev, rev);
  EXPECT_EQ(workspace_events(), 0);

  const WorkspaceDto changed = run_shell_command(engine_, [](Workspace& w) {
    w.open_untitled_query_tab("c", std::nullopt);
    w.raise_counters();
  });
  // Opening the tab and raising the counters happen inside one command, so they give a single
  // step: rev becomes rev + 1, with one event.
  EXPECT_EQ(changed.rev, rev + 1);
  EXPECT_EQ(changed.tabs.size(), 1u);
  EXPECT_EQ(workspace_events(), 1);
}

TEST_F(ShellFrameTest, TheActiveTabsConnectionIsRecordedOnlyWhenItDiffers) {
  run_shell_command(engine_, [](Workspace&) {});
  EXPECT_FALSE(last_connection()) << "no active tab, nothing recorded";

  run_shell_command(engine_, [](Workspace& w) {
    w.open_untitled_query_tab("c@sales", std::nullopt);
    w.raise_counters();
  });
  // The tab was opened for "c@sales", but only the part before the @ is recorded.
  EXPECT_EQ(last_connection(), "c");
  const std::uint64_t settings_rev = settings_revision(engine());
  run_shell_command(engine_, [](Workspace& w) {
    w.open_untitled_query_tab("c", std::nullopt);
    w.raise_counters();
  });
  EXPECT_EQ(settings_revision(engine()), settings_rev) << "the same connection is not written again";

  // A failed write leaves the setting; the command still answers.
  raw_->exec(
      "CREATE TRIGGER refuse_settings BEFORE UPDATE ON ui_state WHEN NEW.key = 'ui.settings' "
      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;");
  // The trigger fires on UPDATE, so it relies on the settings row written by the first tab above.
  // The tab for "d" is still added as the third one, while the recorded connection stays "c".
  const WorkspaceDto reply = run_shell_command(engine_, [](Workspace& w) {
    w.open_untitled_query_tab("d", std::nullopt);
    w.raise_counters();
  });
  EXPECT_EQ(reply.tabs.size(), 3u);
  EXPECT_EQ(last_connection(), "c");
}

}  // namespace
}  // namespace vesk::engine
