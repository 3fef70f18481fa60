/*
 * Checks, changes and reads back the user's shortcut keymap. set_key_binding first runs the checks
 * that need no file; then, like the two resets, it takes the keymap lock, loads the file, prepares
 * the next keymap and passes both to store_keymap. That function decides whether to write, sends
 * the push after a successful write and builds the returned view from the new keymap.
 * read_keymap_view only reads and does not take the lock.
 */
#include "engine/shell/keymap/key_bindings.h"

#include <algorithm>
#include <optional>

#include "engine/shell/keymap/keymap_file.h"
#include "engine/shell/keymap/shortcut_help.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

std::filesystem::path keymap_of(const EngineState& engine) { return keymap_path(engine.store->path().parent_path()); }

// These are the key names make_modifier_key gives a chord of modifiers alone, hence "control" and
// "platform" where the chord text has "ctrl" and "cmd".
bool is_modifier_key(std::string_view key) {
  return key == "alt" || key == "shift" || key == "control" || key == "platform" || key == "function";
}

// "f" and one or more ASCII digits: F-keys may stand alone.
bool is_function_key(std::string_view key) {
  // all_of is true for an empty range, so the size test is what keeps the plain letter "f" out.
  // "f5" and "f12" pass, "f5a" does not.
  return key.size() > 1 && key[0] == 'f' &&
         std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares parsed chords and not their text, so "shift-cmd-p" and "cmd-shift-P" count as the same
// chord. Text that does not parse matches nothing.
bool names_chord(std::string_view text, const KeyChord& chord) {
  const std::optional<KeyChord> parsed = parse_key_chord(text);
  return parsed && *parsed == chord;
}

// The checks that need no file, in their order.
core::Result<KeyChord> check_new_chord(std::string_view text) {
  std::optional<KeyChord> chord = parse_key_chord(text);
  // parse_key_chord accepts "" with an empty key and "cmd-a b" with the key "a b", so both have to
  // be turned away here.
  if (!chord || chord->key.empty() || text.find(' ') != std::string_view::npos) {
    return core::fail(core::VeskError::other(std::string(text) + " is not a shortcut"));
  }
  // Must precede the next check: "cmd-shift" parses as the key "shift" with platform still set,
  // which that check would let through.
  if (is_modifier_key(chord->key)) return core::fail(core::VeskError::other("Hold ⌘, ⌥ or ⌃ and press a key."));
  // Shift and fn do not count as holding a modifier: "shift-p" is refused, "shift-f5" passes.
  if (!chord->control && !chord->alt && !chord->platform && !is_function_key(chord->key)) {
    return core::fail(core::VeskError::other("Use ⌘, ⌥ or ⌃ with a key, so typing never triggers it."));
  }
  for (const ReservedChord& reserved : reserved_chords()) {
    if (names_chord(reserved.chord, *chord)) {
      return core::fail(
          core::VeskError::other(key_chord_label(*chord) + " is reserved for " + std::string(reserved.what) + "."));
    }
  }
  return std::move(*chord);
}

// The title of the first other shortcut that already answers to `chord`,
// looking at the keymap's chords for a command that has an entry there.
std::optional<std::string_view> chord_owner(const Keymap& keymap, KeymapCommand command, const KeyChord& chord) {
  for (const ShortcutHelpRow& row : shortcut_help_rows()) {
    // A fixed row has no command and so never equals `command`; its chords are always compared.
    if (row.command == command) continue;
    // An entry replaces the defaults in this test, so a command moved to another chord leaves its
    // default chords free for others. The end iterator stands for "no entry" in both cases.
    const auto entry = row.command ? keymap.find(keymap_command_name(*row.command)) : keymap.end();
    const bool taken = entry != keymap.end()
                           ? std::any_of(entry->second.begin(), entry->second.end(),
                                         [&](const std::string& text) { return names_chord(text, chord); })
                           : std::any_of(row.chords.begin(), row.chords.end(),
                                         [&](std::string_view text) { return names_chord(text, chord); });
    if (taken) return row.title;
  }
  return std::nullopt;
}

// Writes `next` unless it is what the existing file already holds, then
// tells the UI sessions; called with the keymap lock held.
core::Result<KeyBindingsView> store_keymap(const EngineState& engine, const std::filesystem::path& path,
                                           const KeymapFile& read, const Keymap& next) {
  // An unchanged keymap is still written when no file exists yet. A failed write returns before
  // the push, so no session is told of a change that was not stored.
  if (next != read.keymap || !read.exists) {
    if (auto written = write_keymap(path, next); !written) return core::fail(std::move(written.error()));
    engine.shell->push.send(EnginePush{KeymapPush{}});
  }
  return key_bindings_view(next);
}

}  // namespace

std::mutex& keymap_lock() {
  static std::mutex lock;
  return lock;
}

std::string canonical_chord_text(const KeyChord& chord) {
  std::string text;
  if (chord.function) text += "fn-";
  if (chord.control) text += "ctrl-";
  if (chord.alt) text += "alt-";
  if (chord.platform) text += "cmd-";
  if (chord.shift) text += "shift-";
  return text + chord.key;
}

KeyBindingsView read_keymap_view(const EngineState& engine) {
  return key_bindings_view(read_keymap(keymap_of(engine)));
}

core::Result<KeyBindingsView> set_key_binding(const EngineState& engine, KeymapCommand command,
                                              std::string_view chord_text) {
  auto chord = check_new_chord(chord_text);
  if (!chord) return core::fail(std::move(chord.error()));

  // Held until the return, over the load, the search for an owner and the write. Without it two
  // calls could both find a chord free, and the later write would undo the earlier one.
  std::lock_guard guard(keymap_lock());
  const std::filesystem::path path = keymap_of(engine);
  const KeymapFile read = load_keymap_file(path);
  if (auto owner = chord_owner(read.keymap, command, *chord)) {
    return core::fail(
        core::VeskError::other(key_chord_label(*chord) + " is already used by " + std::string(*owner) + "."));
  }
  Keymap next = read.keymap;
  // The stored text is the canonical one: "win-P" is saved as "cmd-shift-p".
  next.insert_or_assign(std::string(keymap_command_name(command)), std::vector{canonical_chord_text(*chord)});
  return store_keymap(engine, path, read, next);
}

core::Result<KeyBindingsView> reset_key_binding(const EngineState& engine, KeymapCommand command) {
  std::lock_guard guard(keymap_lock());
  const std::filesystem::path path = keymap_of(engine);
  const KeymapFile read = load_keymap_file(path);
  Keymap next = read.keymap;
  // Removing the entry is enough to bring the defaults back, since they apply wherever no entry
  // exists. For a command without one, next stays equal to what was read.
  if (auto entry = next.find(keymap_command_name(command)); entry != next.end()) next.erase(entry);
  return store_keymap(engine, path, read, next);
}

core::Result<KeyBindingsView> reset_key_bindings(const EngineState& engine) {
  std::lock_guard guard(keymap_lock());
  const std::filesystem::path path = keymap_of(engine);
  const KeymapFile read = load_keymap_file(path);
  // The loaded keymap serves only for the comparison in store_keymap; none of its entries are
  // carried over.
  return store_keymap(engine, path, read, Keymap{});
}

}  // namespace vesk::engine
