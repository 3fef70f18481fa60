/*
 * Builds the reading tables of the two key binding requests; both refuse unknown keys and need
 * each of their fields.
 */
#include "server/params/key_binding_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SetKeyBindingParams>::ops() {
  // The order is also that of the array form: ["save","Ctrl+S"] gives command "save" and chord
  // "Ctrl+S".
  static const RecordType type("SetKeyBindingParams", UnknownKeys::Reject,
                               {required_field<&SetKeyBindingParams::command>("command"),
                                required_field<&SetKeyBindingParams::chord>("chord")});
  return type.ops;
}

const TypeOps& TypeOf<ResetKeyBindingParams>::ops() {
  static const RecordType type("ResetKeyBindingParams", UnknownKeys::Reject,
                               {required_field<&ResetKeyBindingParams::command>("command")});
  return type.ops;
}

}  // namespace vesk::server::params
