#pragma once
// The reply of keyBindings, setKeyBinding, resetKeyBinding and
// resetKeyBindings: the whole keymap view, so the front end replaces its
// table with each reply.

#include <optional>
#include <string>
#include <vector>

#include "engine/shell/keymap/key_bindings_view.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

struct KeyBindingRowDto {
  std::optional<std::string> command;  // null for a row that names no command
  std::string group;
  std::string title;
  std::string context;
  std::string default_label;
  std::string label;
  std::vector<std::string> bindings;
  std::vector<std::string> default_bindings;
  bool customized = false;
};

struct KeyBindingsResult {
  std::vector<std::string> groups;
  std::vector<KeyBindingRowDto> rows;
};

// The view's groups and rows, in their order, field by field.
KeyBindingsResult key_bindings_result(engine::KeyBindingsView view);

VESK_REPLY_TYPE(KeyBindingRowDto);
VESK_REPLY_TYPE(KeyBindingsResult);

}  // namespace vesk::server
