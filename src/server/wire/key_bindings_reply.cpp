/*
 * Turns the engine's keymap view into the reply sent to the front end and describes that reply's
 * JSON. key_bindings_result moves the view into plain rows, and the two field tables then name the
 * keys under which those rows are written.
 */
#include "server/wire/key_bindings_reply.h"

#include "engine/shell/keymap/keymap_command.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

// Takes the view by value and empties it, so a caller that passes a temporary or moves its view in
// pays for no string copies.
KeyBindingsResult key_bindings_result(engine::KeyBindingsView view) {
  KeyBindingsResult result;
  result.groups = std::move(view.groups);
  result.rows.reserve(view.rows.size());
  for (engine::KeyBindingRow& row : view.rows) {
    KeyBindingRowDto dto;
    // A row without a command leaves the optional empty, and the reply then holds null.
    if (row.command) dto.command = std::string(engine::keymap_command_name(*row.command));
    dto.group = std::move(row.group);
    dto.title = std::move(row.title);
    dto.context = std::move(row.context);
    dto.default_label = std::move(row.default_label);
    dto.label = std::move(row.label);
    dto.bindings = std::move(row.bindings);
    dto.default_bindings = std::move(row.default_bindings);
    dto.customized = row.customized;
    result.rows.push_back(std::move(dto));
  }
  return result;
}

const ReplyOps& ReplyOf<KeyBindingRowDto>::ops() {
  using R = KeyBindingRowDto;
  static const ReplyRecordType type({
      reply_field<&R::command>("command"),
      reply_field<&R::group>("group"),
      reply_field<&R::title>("title"),
      reply_field<&R::context>("context"),
      reply_field<&R::default_label>("defaultLabel"),
      reply_field<&R::label>("label"),
      reply_field<&R::bindings>("bindings"),
      reply_field<&R::default_bindings>("defaultBindings"),
      reply_field<&R::customized>("customized"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<KeyBindingsResult>::ops() {
  using R = KeyBindingsResult;
  // The rows are written through the row table above.
  static const ReplyRecordType type({reply_field<&R::groups>("groups"), reply_field<&R::rows>("rows")});
  return type.ops;
}

}  // namespace vesk::server
