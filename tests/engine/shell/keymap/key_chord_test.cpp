/*
 * Checks the parser that turns chord text into a key with modifier flags, and the label made from
 * the parsed chord. One table runs each text through both steps, so a label is built from what the
 * parser returned and not from a chord made by hand. A second list holds texts that the parser
 * must turn away.
 */
#include "engine/shell/keymap/key_chord.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

// Defaults let a case name just the modifiers it has. The order of the fields matters for the case
// that lists all five without names.
struct Flags {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;
  bool function = false;
};

KeyChord chord(std::string key, Flags f = {}) {
  return {std::move(key), f.control, f.alt, f.shift, f.platform, f.function};
}

TEST(KeyChord, TextsToChordsAndLabels) {
  struct Case {
    const char* text;
    KeyChord chord;
    const char* label;
  };
  // Modifier names ignore case, but a single capital letter as the key adds shift: "CMD-K" equals
  // "cmd-shift-k", while "Space" and "pageDown" add none. A dash at the end that follows another
  // key or dash is the minus key, so "ctrl-x-" gives ctrl with "-" and loses the x. With modifiers
  // alone, one of them becomes the key and its own flag stays off: "alt-cmd" gives the key "alt"
  // with the platform flag.
  const Case cases[] = {
      // Modifier orders and spellings.
      {"cmd-shift-k", chord("k", {.shift = true, .platform = true}), "⇧⌘K"},
      {"shift-cmd-k", chord("k", {.shift = true, .platform = true}), "⇧⌘K"},
      {"CMD-K", chord("k", {.shift = true, .platform = true}), "⇧⌘K"},
      {"Secondary-k", chord("k", {.platform = true}), "⌘K"},
      {"super-up", chord("up", {.platform = true}), "⌘↑"},
      {"win-up", chord("up", {.platform = true}), "⌘↑"},
      {"cmd-cmd-j", chord("j", {.platform = true}), "⌘J"},
      {"fn-cmd-shift-alt-ctrl-x", chord("x", {true, true, true, true, true}), "⌃⌥⇧⌘fn X"},
      // Special keys.
      {"ctrl-alt-delete", chord("delete", {.control = true, .alt = true}), "⌃⌥⌦"},
      {"fn-f5", chord("f5", {.function = true}), "fn F5"},
      {"pageDown", chord("pagedown"), "PageDown"},
      {"ctrl-pageup", chord("pageup", {.control = true}), "⌃PageUp"},
      {"Space", chord("space"), "Space"},
      {"escape", chord("escape"), "Esc"},
      {"cmd-enter", chord("enter", {.platform = true}), "⌘↩"},
      {"backspace", chord("backspace"), "⌫"},
      {"tab", chord("tab"), "Tab"},
      {"home", chord("home"), "Home"},
      {"end", chord("end"), "End"},
      {"left", chord("left"), "←"},
      {"right", chord("right"), "→"},
      {"down", chord("down"), "↓"},
      // The minus key.
      {"cmd--", chord("-", {.platform = true}), "⌘−"},
      {"-", chord("-"), "−"},
      {"ctrl-x-", chord("-", {.control = true}), "⌃−"},
      {"ctrl-shift--", chord("-", {.control = true, .shift = true}), "⌃⇧−"},
      // Empty keys: the callers refuse them.
      {"cmd-", chord("", {.platform = true}), "⌘"},
      {"", chord(""), ""},
      // Modifiers alone.
      {"shift", chord("shift"), "SHIFT"},
      {"ctrl-shift", chord("shift", {.control = true}), "⌃SHIFT"},
      {"alt-cmd", chord("alt", {.platform = true}), "⌘ALT"},
      {"cmd", chord("platform"), "PLATFORM"},
      {"fn", chord("function"), "FUNCTION"},
      // Letters outside ASCII keep their case in the key and take the full
      // upper-case mapping in the label; only an ASCII capital adds shift.
      {"cmd-ß", chord("ß", {.platform = true}), "⌘SS"},
      {"cmd-É", chord("É", {.platform = true}), "⌘É"},
      {"alt-é", chord("é", {.alt = true}), "⌥É"},
      {"ctrl-ÿ", chord("ÿ", {.control = true}), "⌃Ÿ"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_key_chord(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.chord) << c.text;
    EXPECT_EQ(key_chord_label(*parsed), c.label) << c.text;
  }
}

TEST(KeyChord, TextsThatAreNotChords) {
  // A key may not be followed by another part, as in "k-shift" or "a--b". "command" and "control"
  // are not accepted as modifier names, so they count as a key and fail in the same way.
  for (const char* text : {"a-b", "k-shift", "command-up", "control-k", "cmd-a-b", "a--b", "cmd-x--y"}) {
    EXPECT_FALSE(parse_key_chord(text)) << text;
  }
}

}  // namespace
}  // namespace vesk::engine
