#pragma once
// One keyboard shortcut, as the keymap file and the key-binding methods
// write it ("cmd-shift-k") and as the owner sees it ("⇧⌘K").

#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine {

struct KeyChord {
  // The key's name; ASCII letters are lower case.
  std::string key;
  bool control = false;
  bool alt = false;
  bool shift = false;
  // Command on macOS.
  bool platform = false;
  bool function = false;

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Modifier words ("shift", "ctrl", "alt", "cmd", "win", "super",
// "secondary", "fn", any ASCII case) and a key, joined by "-". A single
// capital letter as the key also means shift; the minus key is written as a
// trailing "--" (or "-" alone); modifiers alone name the first of them as the
// key. None when the text is not a chord. The empty text is a chord with an
// empty key: callers that store chords refuse that themselves.
std::optional<KeyChord> parse_key_chord(std::string_view text);

// "⌃⌥⇧⌘", the ones held in that order, then "fn " for Fn, then the key's
// label: a symbol or a word for the special keys, otherwise the key upper
// cased ("f5" gives "F5").
std::string key_chord_label(const KeyChord& chord);

}  // namespace vesk::engine
