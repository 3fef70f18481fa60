#pragma once
// The key-binding operations of the shortcut settings screen. Each reads
// the keymap file afresh (the engine keeps no copy); the three that change
// it hold the process-wide keymap lock from the read to the end of the
// write and tell every UI session through a "keymap" push, only after a
// write. All block on the file: run them on the blocking pool.

#include <mutex>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"
#include "engine/shell/keymap/key_bindings_view.h"
#include "engine/shell/keymap/key_chord.h"
#include "engine/shell/keymap/keymap_command.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Serialises the changes of the keymap file in this process. Never held
// across an await; taken before no other lock.
std::mutex& keymap_lock();

// The chord as it is stored: "fn-", "ctrl-", "alt-", "cmd-", "shift-" for
// the modifiers held, in that order, then the key ("cmd-shift-p").
std::string canonical_chord_text(const KeyChord& chord);

// The view of the keymap file in the engine's data folder; never fails.
KeyBindingsView read_keymap_view(const EngineState& engine);

// Gives `command` the one chord `chord`, replacing its earlier ones. The
// chord must parse with a key, be held with ⌘, ⌥ or ⌃ (function keys
// excepted), not be kept by the system and not be another shortcut's;
// each refusal is kind Other with its sentence.
core::Result<KeyBindingsView> set_key_binding(const EngineState& engine, KeymapCommand command,
                                              std::string_view chord);

// Returns `command` to its default chords.
core::Result<KeyBindingsView> reset_key_binding(const EngineState& engine, KeymapCommand command);

// Returns every command to its defaults; the file stays, as "{}".
core::Result<KeyBindingsView> reset_key_bindings(const EngineState& engine);

}  // namespace vesk::engine
