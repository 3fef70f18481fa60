/*
 * Describes the staged edits of a table and the replies that carry them. ChangesDto is the centre:
 * its rows, clashes, insert cells, save state and counts are each written through their own ops(),
 * and the edit replies embed it whole. Two of the types are variants, written as a tag plus the
 * fields of the alternative held.
 */
#include "server/wire/changes_dto.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

const ReplyOps& ReplyOf<InsertCellDto>::ops() {
  static const ReplyRecordType value({reply_field<&params::insert_cell::Value::value>("value")});
  // Only "value" brings a further key. "default" and "null" are complete as tags, which keeps an
  // SQL NULL apart from a column left to its default.
  static const ReplyChoiceType type("kind", {{"default", nullptr}, {"null", nullptr}, {"value", &value}},
                                    &choice_index<InsertCellDto>, &choice_get<InsertCellDto>);
  return type.ops;
}

const ReplyOps& ReplyOf<SaveCountsDto>::ops() {
  static const ReplyRecordType type({reply_field<&SaveCountsDto::updated>("updated"),
                                     reply_field<&SaveCountsDto::inserted>("inserted"),
                                     reply_field<&SaveCountsDto::deleted>("deleted")});
  return type.ops;
}

const ReplyOps& ReplyOf<ClashDto>::ops() {
  static const ReplyRecordType type(
      {reply_field<&ClashDto::column>("column"), reply_field<&ClashDto::theirs>("theirs")});
  return type.ops;
}

const ReplyOps& ReplyOf<StagedRowDto>::ops() {
  using R = StagedRowDto;
  // The key, values and dirty lists are written as they stand; dirty holds positions into values,
  // so the order of values must not change on the way out.
  static const ReplyRecordType type({reply_field<&R::key>("key"), reply_field<&R::values>("values"),
                                     reply_field<&R::dirty>("dirty"), reply_field<&R::clashes>("clashes")});
  return type.ops;
}

const ReplyOps& ReplyOf<InsertRowDto>::ops() {
  static const ReplyRecordType type({reply_field<&InsertRowDto::id>("id"), reply_field<&InsertRowDto::cells>("cells")});
  return type.ops;
}

const ReplyOps& ReplyOf<DeletedRowDto>::ops() {
  static const ReplyRecordType type({reply_field<&DeletedRowDto::key>("key")});
  return type.ops;
}

const ReplyOps& ReplyOf<SaveStateDto>::ops() {
  using S = save_state::Saved;
  using F = save_state::Failed;
  // The three counts are written directly beside the "state" tag, not under a "counts" key. Saved
  // is a struct of its own, so SaveCountsDto's table cannot be reused for it.
  static const ReplyRecordType saved({reply_field<&S::updated>("updated"), reply_field<&S::inserted>("inserted"),
                                      reply_field<&S::deleted>("deleted")});
  static const ReplyRecordType failed({reply_field<&F::kind>("kind"), reply_field<&F::message>("message"),
                                       reply_field<&F::hint>("hint"), reply_field<&F::detail>("detail")});
  // The order here is the order of the alternatives in SaveStateDto. A Failed value has index 3,
  // so it gets the tag "failed" and the four keys of its record; a new alternative needs an entry
  // at the same position.
  static const ReplyChoiceType type("state",
                                    {{"idle", nullptr}, {"saving", nullptr}, {"saved", &saved}, {"failed", &failed}},
                                    &choice_index<SaveStateDto>, &choice_get<SaveStateDto>);
  return type.ops;
}

const ReplyOps& ReplyOf<ChangesDto>::ops() {
  using R = ChangesDto;
  static const ReplyRecordType type({
      reply_field<&R::rev>("rev"),
      reply_field<&R::staged>("staged"),
      reply_field<&R::inserts>("inserts"),
      reply_field<&R::deletes>("deletes"),
      reply_field<&R::save_state>("saveState"),
      reply_field<&R::can_undo>("canUndo"),
      reply_field<&R::can_redo>("canRedo"),
      reply_field<&R::counts>("counts"),
      reply_field<&R::access>("access"),
      reply_field<&R::outcome_unknown>("outcomeUnknown"),
      reply_field<&R::schema_conflict>("schemaConflict"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<StageResult>::ops() {
  static const ReplyRecordType type({reply_field<&StageResult::ok>("ok"), reply_field<&StageResult::changes>("changes")});
  return type.ops;
}

const ReplyOps& ReplyOf<DuplicateRowsResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&DuplicateRowsResult::changes>("changes"), reply_field<&DuplicateRowsResult::ids>("ids")});
  return type.ops;
}

const ReplyOps& ReplyOf<SaveResult>::ops() {
  // "applied" and the "counts" inside "changes" have the same shape but are separate values, so
  // neither can stand in for the other.
  static const ReplyRecordType type(
      {reply_field<&SaveResult::applied>("applied"), reply_field<&SaveResult::changes>("changes")});
  return type.ops;
}

base::json::Value encode_applied_reply(const SaveResult& result) { return to_reply_value(result); }

}  // namespace vesk::server
