/*
 * Turns shortcut text into a KeyChord and a KeyChord into the label shown to the user. Parsing
 * splits the text at hyphens, lets each leading modifier word set a flag and takes the first other
 * part as the key, with special handling for the minus key and for modifiers alone. Keys come out
 * in ASCII lower case, the form the label table is matched against.
 */
#include "engine/shell/keymap/key_chord.h"

#include <array>
#include <utility>
#include <vector>

#include "base/text/unicode_text.h"

namespace vesk::engine {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Sets the flag a modifier word names; false for any other part.
bool apply_modifier(std::string_view part, KeyChord& chord) {
  const std::string word = ascii_lower(part);
  if (word == "shift") {
    chord.shift = true;
  } else if (word == "ctrl") {
    chord.control = true;
  } else if (word == "alt") {
    chord.alt = true;
  } else if (word == "cmd" || word == "win" || word == "super" || word == "secondary") {
    // Four words set this one flag, so canonical_chord_text writes each of them back as "cmd-".
    chord.platform = true;
  } else if (word == "fn") {
    chord.function = true;
  } else {
    return false;
  }
  return true;
}

// Empty parts are kept, since parse_key_chord recognises the minus key by them: "cmd--" gives
// {"cmd", "", ""}, and "" gives one empty part.
std::vector<std::string_view> split_at_hyphens(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find('-');
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A chord of modifiers alone is that modifier's key pressed by itself.
void make_modifier_key(KeyChord& chord) {
  const std::array<std::pair<bool KeyChord::*, const char*>, 5> order{{
      {&KeyChord::shift, "shift"},
      {&KeyChord::control, "control"},
      {&KeyChord::alt, "alt"},
      {&KeyChord::platform, "platform"},
      {&KeyChord::function, "function"},
  }};
  // Only the first flag set in this order becomes the key; the others stay as modifiers.
  // "ctrl-alt" gives the key "control" with alt still set.
  for (const auto& [flag, name] : order) {
    if (chord.*flag) {
      chord.*flag = false;
      chord.key = name;
      return;
    }
  }
}

// An empty result means the key has no label of its own, and key_chord_label then shows it in
// upper case.
std::string_view special_key_label(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> labels{{
      {"-", "\u2212"},
      {"up", "\u2191"},
      {"down", "\u2193"},
      {"left", "\u2190"},
      {"right", "\u2192"},
      {"enter", "\u21a9"},
      {"delete", "\u2326"},
      {"backspace", "\u232b"},
      {"tab", "Tab"},
      {"end", "End"},
      {"home", "Home"},
      {"space", "Space"},
      {"escape", "Esc"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
  }};
  for (const auto& [text, label] : labels) {
    if (text == key) return label;
  }
  return {};
}

}  // namespace

std::optional<KeyChord> parse_key_chord(std::string_view text) {
  const std::vector<std::string_view> parts = split_at_hyphens(text);
  KeyChord chord;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (apply_modifier(parts[i], chord)) continue;
    // More text follows the key part. "cmd-a-b" is refused because "b" is not empty, while "cmd--"
    // reaches the minus key with platform set.
    if (i + 1 < parts.size()) {
      // Only a trailing "--" (or "-" alone) may follow the key part: it is
      // the minus key, and whatever stood before it is not.
      if (!parts[i + 1].empty() || !text.ends_with('-')) return std::nullopt;
      chord.key = "-";
      return chord;
    }
    const std::string_view part = parts[i];
    chord.key = ascii_lower(part);
    // Tests the part as written, because chord.key is lower case by now. "cmd-P" becomes "p" with
    // shift, the same chord as "cmd-shift-p"; a longer name such as "Enter" does not set shift.
    if (part.size() == 1 && part[0] >= 'A' && part[0] <= 'Z') chord.shift = true;
    return chord;
  }
  // Reached only when each part was a modifier word, so at least one flag is set for
  // make_modifier_key to find.
  make_modifier_key(chord);
  return chord;
}

std::string key_chord_label(const KeyChord& chord) {
  std::string label;
  // The symbols follow a different order from the stored text: "cmd-shift-p" is shown with the
  // shift sign before the command sign, and "fn " comes last, next to the key.
  if (chord.control) label += "\u2303";
  if (chord.alt) label += "\u2325";
  if (chord.shift) label += "\u21e7";
  if (chord.platform) label += "\u2318";
  if (chord.function) label += "fn ";
  const std::string_view special = special_key_label(chord.key);
  label += special.empty() ? base::to_upper_unicode(chord.key) : std::string(special);
  return label;
}

}  // namespace vesk::engine
