/*
 * Gives the reply encoder a field table for each object workspace, session-ending and schema-apply
 * record, and flattens the engine's object list into the shape that is sent. Each ops() builds its
 * table once, in a function-local static, and returns a reference into it, so the static is what
 * keeps that reference valid. A table pairs a JSON key with a member pointer: renaming a C++
 * member leaves the wire unchanged, while a member that is not listed does not go out.
 */
#include "server/wire/object_method_replies.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/error_field.h"
#include "server/wire/object_replies.h"

namespace vesk::server {

// Copies the lists and notes, so the engine's list stays untouched and the result does not depend
// on its lifetime. A new field needs three edits: the struct, this copy and the field table of
// ObjectListResult.
ObjectListResult object_list_result(const engine::ObjectList& list) {
  ObjectListResult result;
  result.views = list.views;
  result.triggers = list.triggers;
  result.routines = list.routines;
  result.sequences = list.sequences;
  result.capabilities = list.capabilities;
  result.dependency_note = list.dependency_note;
  result.failed = list.failed;
  result.truncated = list.truncated;
  // Only the size of kept is sent, not its entries. The figure is read from kept rather than
  // summed from the four lists above.
  result.total = list.kept.size();
  result.catalog_version = list.catalog_version;
  return result;
}

const ReplyOps& ReplyOf<engine::ObjectListEntry>::ops() {
  using R = engine::ObjectListEntry;
  // definitionBytes is read here from a member that already holds the figure; the table for
  // core::ObjectEntry works it out from the definition text instead.
  static const ReplyRecordType type({
      reply_field<&R::object>("object"),
      reply_field<&R::dependencies>("dependencies"),
      reply_field<&R::dependents>("dependents"),
      reply_field<&R::properties>("properties"),
      reply_field<&R::definition_bytes>("definitionBytes"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ObjectListResult>::ops() {
  using R = ObjectListResult;
  static const ReplyRecordType type({
      reply_field<&R::views>("views"),
      reply_field<&R::triggers>("triggers"),
      reply_field<&R::routines>("routines"),
      reply_field<&R::sequences>("sequences"),
      reply_field<&R::capabilities>("capabilities"),
      reply_field<&R::dependency_note>("dependencyNote"),
      reply_field<&R::failed>("failed"),
      reply_field<&R::truncated>("truncated"),
      reply_field<&R::total>("total"),
      reply_field<&R::catalog_version>("catalogVersion"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::ObjectDefinition>::ops() {
  using R = engine::ObjectDefinition;
  // Unlike a list entry, this record carries the definition text itself, so it has no
  // definitionBytes.
  static const ReplyRecordType type({
      reply_field<&R::object>("object"),
      reply_field<&R::definition>("definition"),
      reply_field<&R::dependencies>("dependencies"),
      reply_field<&R::dependents>("dependents"),
      reply_field<&R::properties>("properties"),
      reply_field<&R::dependency_note>("dependencyNote"),
      reply_field<&R::catalog_version>("catalogVersion"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::NewObjectDraftResult>::ops() {
  using R = engine::NewObjectDraftResult;
  static const ReplyRecordType type({reply_field<&R::object>("object"), reply_field<&R::sql>("sql")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::ObjectPlanDto>::ops() {
  using R = engine::ObjectPlanDto;
  // planId comes back in the apply outcome under the same key, which lets a client match an
  // outcome to the plan it showed.
  static const ReplyRecordType type({
      reply_field<&R::plan_id>("planId"),
      reply_field<&R::conn>("conn"),
      reply_field<&R::sql>("sql"),
      reply_field<&R::statements>("statements"),
      reply_field<&R::destructive>("destructive"),
      reply_field<&R::warnings>("warnings"),
      reply_field<&R::atomic>("atomic"),
      reply_field<&R::asks_for_name>("asksForName"),
      reply_field<&R::locked>("locked"),
      reply_field<&R::catalog_version>("catalogVersion"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::ObjectApplyOutcome>::ops() {
  using R = engine::ObjectApplyOutcome;
  // The error member names its encoder explicitly, the optional one, because an apply that went
  // through has no error to write.
  static const ReplyRecordType type({
      reply_field<&R::plan_id>("planId"),
      reply_field<&R::completed_steps>("completedSteps"),
      reply_field<&R::atomic>("atomic"),
      reply_field<&R::rolled_back>("rolledBack"),
      reply_field<&R::partial>("partial"),
      reply_field<&R::retained>("retained"),
      reply_field<&R::catalog_version>("catalogVersion"),
      reply_field_as<&R::error>("error", &optional_vesk_error_ops),
      reply_field<&R::unknown>("unknown"),
      reply_field<&R::message>("message"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::KillProcessResult>::ops() {
  using R = engine::KillProcessResult;
  static const ReplyRecordType type({reply_field<&R::id>("id"), reply_field<&R::query_only>("queryOnly"),
                                     reply_field<&R::done>("done"), reply_field<&R::note>("note")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::FailedStep>::ops() {
  using R = engine::FailedStep;
  static const ReplyRecordType type({reply_field<&R::number>("number"), reply_field<&R::sql>("sql")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::SchemaApplyOutcome>::ops() {
  using R = engine::SchemaApplyOutcome;
  // Holds the ten keys of the object apply outcome plus table, failedStep, renamed, created and
  // dropped, fifteen in all. Keep the shared keys spelled alike in both tables, so that a client
  // can read either outcome the same way.
  static const ReplyRecordType type({
      reply_field<&R::plan_id>("planId"),
      reply_field<&R::table>("table"),
      reply_field<&R::completed_steps>("completedSteps"),
      reply_field<&R::atomic>("atomic"),
      reply_field_as<&R::error>("error", &optional_vesk_error_ops),
      reply_field<&R::failed_step>("failedStep"),
      reply_field<&R::rolled_back>("rolledBack"),
      reply_field<&R::partial>("partial"),
      reply_field<&R::retained>("retained"),
      reply_field<&R::unknown>("unknown"),
      reply_field<&R::catalog_version>("catalogVersion"),
      reply_field<&R::message>("message"),
      reply_field<&R::renamed>("renamed"),
      reply_field<&R::created>("created"),
      reply_field<&R::dropped>("dropped"),
  });
  return type.ops;
}

}  // namespace vesk::server
