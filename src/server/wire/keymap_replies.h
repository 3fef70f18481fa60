#pragma once
// The keymap as the settings screen shows it, and the count of another
// tool's connections of database kinds that cannot be imported. A keymap
// change that fails is answered by its method, not here.

#include <string_view>

#include "engine/shell/keymap/key_bindings_view.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// keyBindings, setKeyBinding, resetKeyBinding, resetKeyBindings: "groups"
// and "rows", the view's own order.
using KeyBindingsResult = engine::KeyBindingsView;
// "command" is null for the fixed rows that name none.
using KeyBindingDto = engine::KeyBindingRow;

VESK_REPLY_TYPE(engine::KeymapCommand);
VESK_REPLY_TYPE(engine::KeyBindingRow);
VESK_REPLY_TYPE(engine::KeyBindingsView);

// The "unsupportedEngines" field of an import source: its list of
// (name, count) pairs written as [{"engine", "count"}], a count past 32 bits
// as the largest it holds. A holder declares
// `reply_field_as<&R::unsupported_engines>("unsupportedEngines", &unsupported_engines_ops)`.
const ReplyOps& unsupported_engines_ops();

}  // namespace vesk::server
