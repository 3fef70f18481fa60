/*
 * Writes a danger tagged by its kind, and the environment word that other replies reuse. The
 * choice rows stand in the order of DangerDto's alternatives, because the variant's index picks
 * the row.
 */
#include "server/wire/danger_dto.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<DangerDto>::ops() {
  static const ReplyRecordType unbounded(
      {reply_field<&UnboundedDanger::command>("command"), reply_field<&UnboundedDanger::table>("table")});
  static const ReplyRecordType destructive(
      {reply_field<&DestructiveDanger::command>("command"), reply_field<&DestructiveDanger::target>("target")});
  static const ReplyRecordType opaque({reply_field<&OpaqueDanger::command>("command")});
  static const ReplyChoiceType type("kind",
                                    {{"unbounded", &unbounded}, {"destructive", &destructive}, {"opaque", &opaque}},
                                    &choice_index<DangerDto>, &choice_get<DangerDto>);
  return type.ops;
}

// The word is picked by position, so a new environment needs its word at the same place as its
// enumerator.
const ReplyOps& ReplyOf<engine::Environment>::ops() {
  static const ReplyWordType type({"dev", "qa", "prod", "local"}, &word_position<engine::Environment>);
  return type.ops;
}

}  // namespace vesk::server
