/*
 * Checks the tables behind the keymap against each other: the commands with their ids, the default
 * and reserved chords, the help rows and the bindings view built from them. The help rows set the
 * order that the view follows, with 15 fixed rows first and the commands after them, so the tests
 * find rows by index. A keymap passed to the view replaces the defaults of the commands it names.
 */
#include "engine/shell/keymap/keymap_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/shell/keymap/key_bindings_view.h"
#include "engine/shell/keymap/key_chord.h"
#include "engine/shell/keymap/shortcut_help.h"

namespace vesk::engine {
namespace {

TEST(KeymapCommand, TextIdsRoundTripExactly) {
  ASSERT_EQ(command_rows().size(), keymap_command_count);
  std::set<std::string_view> names;
  for (const CommandRow& row : command_rows()) {
    const std::string_view name = keymap_command_name(row.command);
    // insert reports false for a name already in the set, so two commands sharing an id fail here.
    EXPECT_TRUE(names.insert(name).second) << name;
    auto parsed = parse_keymap_command(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(*parsed, row.command);
    // Compares addresses: the lookup has to return the table's own row, not a copy or a second row
    // for the same command.
    EXPECT_EQ(&command_row(row.command), &row);
  }
  EXPECT_EQ(keymap_command_name(KeymapCommand::QuickOpen), "QuickOpen");
  EXPECT_EQ(keymap_command_name(KeymapCommand::Guide), "Guide");
  // The match is exact, so another case, a trailing space and an empty text are all refused.
  for (const char* unknown : {"quickopen", "QuickOpen ", "", "Nope"}) {
    auto refused = parse_keymap_command(unknown);
    ASSERT_FALSE(refused) << unknown;
    EXPECT_EQ(refused.error().kind, core::ErrorKind::NotFound);
    EXPECT_EQ(refused.error().message, "There is no command with that id");
  }
}

TEST(KeymapCommand, EveryDefaultChordIsAChord) {
  for (const ShortcutHelpRow& row : shortcut_help_rows()) {
    for (std::string_view text : row.chords) {
      const auto chord = parse_key_chord(text);
      // The parser accepts a text like "cmd-" and leaves the key empty, so a successful parse is
      // not enough for a default chord.
      EXPECT_TRUE(chord && !chord->key.empty()) << row.title << ": " << text;
    }
  }
  for (const ReservedChord& reserved : reserved_chords()) EXPECT_TRUE(parse_key_chord(reserved.chord));
}

TEST(KeymapCommand, ContextsFollowTheCommand) {
  EXPECT_EQ(command_context(KeymapCommand::RunQuery), "Query tabs");
  EXPECT_EQ(command_context(KeymapCommand::SelectNextOccurrence), "Query tabs");
  EXPECT_EQ(command_context(KeymapCommand::ZoomOut), "Anywhere");
  EXPECT_EQ(command_context(KeymapCommand::QuickOpen), "Main window");
}

TEST(ShortcutHelp, FixedRowsThenCommandsWithDefaultsThenTheRest) {
  const auto rows = shortcut_help_rows();
  // Every command has a row, even one without default chords.
  ASSERT_EQ(rows.size(), 15 + keymap_command_count);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_FALSE(rows[i].command) << i;
  EXPECT_EQ(rows[3].title, "Find");
  EXPECT_EQ(rows[14].chords.size(), 9u);
  EXPECT_EQ(rows[15].command, KeymapCommand::QuickOpen);
  // NewWindow (row 18 of the table) comes before EditConnection (row 14),
  // which has no default chords.
  std::vector<KeymapCommand> order;
  for (std::size_t i = 15; i < rows.size(); ++i) order.push_back(*rows[i].command);
  // Gives a command's position among the command rows, or the size of the list if it is absent.
  const auto at = [&](KeymapCommand c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
  EXPECT_LT(at(KeymapCommand::NewWindow), at(KeymapCommand::EditConnection));
  EXPECT_LT(at(KeymapCommand::Forward), at(KeymapCommand::EditConnection));
  EXPECT_EQ(order.back(), KeymapCommand::Guide);
  // Once a command without default chords has been met, this stays true, and any later command
  // that has defaults fails the check. The two groups can therefore not mix.
  bool defaults_ended = false;
  for (KeymapCommand c : order) {
    if (command_row(c).default_chords.empty()) defaults_ended = true;
    EXPECT_EQ(command_row(c).default_chords.empty(), defaults_ended) << keymap_command_name(c);
  }
}

TEST(KeyBindingsView, DefaultsWithoutAKeymap) {
  const KeyBindingsView view = key_bindings_view({});
  EXPECT_EQ(view.groups, (std::vector<std::string>{"App", "Editor", "Grid", "Tabs", "View", "Connection", "Window",
                                                   "Query", "Database", "Transaction", "Help"}));
  ASSERT_EQ(view.rows.size(), shortcut_help_rows().size());
  for (const KeyBindingRow& row : view.rows) {
    EXPECT_FALSE(row.customized);
    EXPECT_EQ(row.bindings, row.default_bindings);
    EXPECT_EQ(row.label, row.default_label);
  }
  // The 15 fixed rows come first, so this is the fifth command row.
  const KeyBindingRow& zoom_out = view.rows[15 + 4];
  EXPECT_EQ(zoom_out.command, KeymapCommand::ZoomOut);
  EXPECT_EQ(zoom_out.group, "View");
  EXPECT_EQ(zoom_out.title, "Zoom out");
  EXPECT_EQ(zoom_out.context, "Anywhere");
  EXPECT_EQ(zoom_out.default_label, "⌘−");
  // The last dash is the minus key itself and the one before it is the separator.
  EXPECT_EQ(zoom_out.default_bindings, std::vector<std::string>{"secondary--"});
}

TEST(KeyBindingsView, AnEntryReplacesItsCommandsDefaults) {
  const KeyBindingsView view =
      key_bindings_view({{"QuickOpen", {"cmd-j"}}, {"About", {"Secondary-K", "a-b", "fn-f5"}}});
  const KeyBindingRow& quick = view.rows[15];
  EXPECT_EQ(quick.label, "⌘J");
  EXPECT_EQ(quick.bindings, std::vector<std::string>{"cmd-j"});
  EXPECT_EQ(quick.default_bindings, (std::vector<std::string>{"secondary-p", "secondary-k"}));
  // Just one of the two default chords appears in the label, here the second of the list.
  EXPECT_EQ(quick.default_label, "⌘K");
  EXPECT_TRUE(quick.customized);
  const auto about = std::find_if(view.rows.begin(), view.rows.end(),
                                  [](const KeyBindingRow& r) { return r.command == KeymapCommand::About; });
  ASSERT_NE(about, view.rows.end());
  // A customized row shows all its chords, joined by " / ". "Secondary-K" gains shift from its
  // capital letter, and "a-b", which is not a chord, is shown as it was written.
  EXPECT_EQ(about->label, "⇧⌘K / a-b / fn F5");
  EXPECT_EQ(about->default_label, "");
  EXPECT_TRUE(about->default_bindings.empty());
}

}  // namespace
}  // namespace vesk::engine
