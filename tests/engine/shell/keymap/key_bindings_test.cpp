/*
 * Drives the setting and resetting of key bindings against a keymap file in a temporary engine
 * directory. A command checks its chord, writes the file if something changes and then publishes a
 * push, so the tests look at three things after a call: the returned view, the file and the number
 * of keymap pushes. Refused or failed calls must leave the file alone and publish nothing. The
 * last test reads the view while another thread keeps rewriting the file.
 */
#include "engine/shell/keymap/key_bindings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "engine/shell/keymap/keymap_file.h"
#include "engine/state/shell_state.h"
#include "engine/support/engine_fixture.h"
#include "support/files.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

class KeyBindingsTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // A broadcast receiver sees what is sent after it subscribes, so this has to come before a
    // test's first command.
    pushes_.emplace(engine().shell->push.subscribe());
  }

  fs::path file() const { return keymap_path(dir_.path()); }
  std::string bytes() const { return test::read_file(file()); }
  // Every write puts a new file in place.
  ino_t inode() const {
    // With a new file for every write, an unchanged inode number shows that a call wrote nothing,
    // even where the bytes would have been the same.
    struct stat st {};
    EXPECT_EQ(::stat(file().c_str(), &st), 0);
    return st.st_ino;
  }
  // The "keymap" pushes since the last call.
  int pushed() {
    int count = 0;
    // Empties the queue. Pushes of other kinds are taken off as well but not counted, so each call
    // starts the next count from zero.
    while (auto push = pushes_->try_recv()) {
      if (*push && std::holds_alternative<KeymapPush>(**push)) ++count;
    }
    return count;
  }
  core::Result<KeyBindingsView> set(KeymapCommand command, std::string_view chord) {
    return set_key_binding(engine(), command, chord);
  }
  // The result points into the view, which must outlive it. Fixed rows carry no command and so
  // never match.
  const KeyBindingRow& row_of(const KeyBindingsView& view, KeymapCommand command) {
    for (const KeyBindingRow& row : view.rows) {
      if (row.command == command) return row;
    }
    throw std::logic_error("no row");
  }

  std::optional<base::BroadcastReceiver<EnginePush>> pushes_;
};

TEST_F(KeyBindingsTest, RefusedChordsInTheOrderOfTheirChecks) {
  struct Case {
    KeymapCommand command;
    const char* chord;
    const char* message;
  };
  // The groups follow the checks: text that does not parse or has no key, modifiers alone, a key
  // without ⌘, ⌥ or ⌃, a reserved chord, and last a chord another row holds. A chord that breaks
  // two rules gets the message of the earlier one. Shift and fn do not count as modifiers here,
  // and "f1x" is no function key although it begins like one.
  const Case cases[] = {
      {KeymapCommand::About, "cmd k", "cmd k is not a shortcut"},
      {KeymapCommand::About, "a-b", "a-b is not a shortcut"},
      {KeymapCommand::About, "cmd-", "cmd- is not a shortcut"},
      {KeymapCommand::About, "", " is not a shortcut"},
      {KeymapCommand::About, "cmd", "Hold ⌘, ⌥ or ⌃ and press a key."},
      {KeymapCommand::About, "ctrl-shift", "Hold ⌘, ⌥ or ⌃ and press a key."},
      {KeymapCommand::About, "ctrl-control", "Hold ⌘, ⌥ or ⌃ and press a key."},
      {KeymapCommand::About, "shift-a", "Use ⌘, ⌥ or ⌃ with a key, so typing never triggers it."},
      {KeymapCommand::About, "f", "Use ⌘, ⌥ or ⌃ with a key, so typing never triggers it."},
      {KeymapCommand::About, "fn-shift-x", "Use ⌘, ⌥ or ⌃ with a key, so typing never triggers it."},
      {KeymapCommand::About, "f1x", "Use ⌘, ⌥ or ⌃ with a key, so typing never triggers it."},
      {KeymapCommand::About, "cmd-c", "⌘C is reserved for Copy."},
      {KeymapCommand::About, "Secondary-q", "⌘Q is reserved for Quit."},
      {KeymapCommand::About, "super-space", "⌘Space is reserved for system search."},
      {KeymapCommand::About, "cmd-ctrl-f", "⌃⌘F is reserved for Full Screen."},
      // Reserved before taken: the fixed row "Undo, redo" holds these too.
      {KeymapCommand::About, "cmd-z", "⌘Z is reserved for Undo."},
      {KeymapCommand::About, "cmd-Z", "⇧⌘Z is reserved for Redo."},
      {KeymapCommand::About, "cmd-f", "⌘F is already used by Find."},
      {KeymapCommand::About, "cmd-3", "⌘3 is already used by Select tab 1 to 8; last tab."},
      {KeymapCommand::ZoomIn, "secondary-k", "⌘K is already used by Quick Open."},
      {KeymapCommand::About, "f1", "F1 is already used by Show all commands."},
      {KeymapCommand::About, "ctrl-_", "⌃_ is already used by Go forward."},
  };
  for (const Case& c : cases) {
    auto refused = set(c.command, c.chord);
    ASSERT_FALSE(refused) << c.chord;
    EXPECT_EQ(refused.error().kind, core::ErrorKind::Other) << c.chord;
    EXPECT_EQ(refused.error().message, c.message) << c.chord;
  }
  // No file existed at the start, so its absence shows that none of the refusals wrote one.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(pushed(), 0);
}

TEST_F(KeyBindingsTest, SettingStoresTheCanonicalChordAndPushes) {
  auto view = set(KeymapCommand::QuickOpen, "cmd-j");
  ASSERT_TRUE(view) << view.error().message;
  const KeyBindingRow& quick = row_of(*view, KeymapCommand::QuickOpen);
  EXPECT_EQ(quick.label, "⌘J");
  EXPECT_EQ(quick.bindings, std::vector<std::string>{"cmd-j"});
  EXPECT_TRUE(quick.customized);
  // Pins the exact bytes, including the two-space indent and the missing newline at the end.
  EXPECT_EQ(bytes(), "{\n  \"QuickOpen\": [\n    \"cmd-j\"\n  ]\n}");
  EXPECT_EQ(pushed(), 1);
  EXPECT_EQ(read_keymap_view(engine()), *view);

  // Its own default passes (its row is skipped); the stored text is canonical.
  ASSERT_TRUE(set(KeymapCommand::ShowCommands, "Secondary-Shift-P"));
  ASSERT_TRUE(set(KeymapCommand::Guide, "shift-fn-alt-ctrl-g"));
  // The stored modifiers come in a fixed order whatever order was given: "shift-fn-alt-ctrl-g"
  // becomes "fn-ctrl-alt-shift-g", and "Secondary" is written as "cmd".
  EXPECT_EQ(read_keymap(file()), (Keymap{{"Guide", {"fn-ctrl-alt-shift-g"}},
                                         {"QuickOpen", {"cmd-j"}},
                                         {"ShowCommands", {"cmd-shift-p"}}}));
  EXPECT_EQ(pushed(), 2);

  // Once QuickOpen no longer holds secondary-k, another command may take it;
  // function keys stand alone.
  ASSERT_TRUE(set(KeymapCommand::ZoomIn, "secondary-k"));
  ASSERT_TRUE(set(KeymapCommand::About, "f12"));
  EXPECT_FALSE(set(KeymapCommand::Updates, "fn-f1x2"));
  // The two pushes belong to ZoomIn and About; the refused chord for Updates adds none.
  EXPECT_EQ(pushed(), 2);

  // The same chord again changes nothing: no write, no push.
  const ino_t before = inode();
  // "secondary-j" and the stored "cmd-j" are the same chord, so the comparison must be made on the
  // parsed form and not on the text.
  ASSERT_TRUE(set(KeymapCommand::QuickOpen, "secondary-j"));
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(pushed(), 0);
}

TEST_F(KeyBindingsTest, AnEntryReplacesAllEarlierChordsOfItsCommand) {
  // Written past the commands, so the file holds two chords for one command and a spelling that a
  // set would not store.
  test::write_file(file(), R"({"QuickOpen": ["cmd-j", "Secondary-K"], "About": ["ctrl-alt-a"]})");
  auto view = set(KeymapCommand::QuickOpen, "cmd-l");
  ASSERT_TRUE(view);
  // Chords read from the file go back as they were written.
  EXPECT_EQ(read_keymap(file()), (Keymap{{"About", {"ctrl-alt-a"}}, {"QuickOpen", {"cmd-l"}}}));
  // Matches the "ctrl-alt-a" from the file although the modifiers are in another order.
  auto taken = set(KeymapCommand::Guide, "alt-ctrl-a");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "⌃⌥A is already used by About VESK.");
}

TEST_F(KeyBindingsTest, ResetOneCommand) {
  // Without a file, a reset writes the empty keymap.
  ASSERT_TRUE(reset_key_binding(engine(), KeymapCommand::About));
  EXPECT_EQ(bytes(), "{}");
  EXPECT_EQ(pushed(), 1);

  // With the file present and no entry for the command: nothing written.
  const ino_t before = inode();
  ASSERT_TRUE(reset_key_binding(engine(), KeymapCommand::About));
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(pushed(), 0);

  ASSERT_TRUE(set(KeymapCommand::QuickOpen, "cmd-j"));
  ASSERT_TRUE(set(KeymapCommand::About, "cmd-alt-j"));
  (void)pushed();
  auto view = reset_key_binding(engine(), KeymapCommand::QuickOpen);
  ASSERT_TRUE(view);
  EXPECT_FALSE(row_of(*view, KeymapCommand::QuickOpen).customized);
  EXPECT_TRUE(row_of(*view, KeymapCommand::About).customized);
  // The entry left over reads "alt-cmd-j" because the set above had already put "cmd-alt-j" into
  // its stored form.
  EXPECT_EQ(read_keymap(file()), (Keymap{{"About", {"alt-cmd-j"}}}));
  EXPECT_EQ(pushed(), 1);
}

TEST_F(KeyBindingsTest, ResetAllCommands) {
  ASSERT_TRUE(reset_key_bindings(engine()));
  EXPECT_EQ(bytes(), "{}");
  EXPECT_EQ(pushed(), 1);
  ASSERT_TRUE(reset_key_bindings(engine()));
  // The second reset finds the file present and empty, so it succeeds without a push.
  EXPECT_EQ(pushed(), 0);

  ASSERT_TRUE(set(KeymapCommand::QuickOpen, "cmd-j"));
  (void)pushed();
  auto view = reset_key_bindings(engine());
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, key_bindings_view({}));
  EXPECT_EQ(bytes(), "{}");
  EXPECT_EQ(pushed(), 1);
}

TEST_F(KeyBindingsTest, AFailedWriteIsTheAnswerAndPublishesNothing) {
  // A directory in the file's place makes the write fail whatever rights the test runs with, which
  // removing permissions would not do for root.
  fs::create_directory(file());
  auto failed = set(KeymapCommand::QuickOpen, "cmd-j");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, core::ErrorKind::Other);
  EXPECT_EQ(failed.error().message, "Could not save the keymap");
  EXPECT_FALSE(reset_key_bindings(engine()));
  EXPECT_EQ(pushed(), 0);
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(KeyBindingsTest, AReadDuringWritesSeesAWholeKeymap) {
  const KeyBindingsView none = key_bindings_view({});
  const KeyBindingsView one = key_bindings_view({{"QuickOpen", {"cmd-j"}}});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      // Even rounds set the chord and odd rounds clear it, so each round really changes the file
      // and a reader can meet just the two views built above.
      const bool written = i % 2 == 0 ? set(KeymapCommand::QuickOpen, "cmd-j").has_value()
                                      : reset_key_bindings(engine()).has_value();
      EXPECT_TRUE(written);
    }
    done = true;
  });
  int reads = 0;
  // The second condition forces at least one read if the writer finishes before this loop starts.
  while (!done || reads == 0) {
    const KeyBindingsView seen = read_keymap_view(engine());
    EXPECT_TRUE(seen == none || seen == one);
    ++reads;
  }
  // The thread uses this function's locals by reference, so it has to end before they do.
  writer.join();
}

}  // namespace
}  // namespace vesk::engine
