/*
 * Ties the run, transaction and explain replies to their JSON keys. A plain reply has one static
 * record table, while a variant reply has one table for each alternative and a choice table that
 * tags the object with "status". Tables nest through the member types, so the run state reply
 * contains the snapshot's table and the plan contains its nodes' and their metrics'. The last
 * function sits on top of these tables and turns a transaction command's outcome into a JSON value
 * or an error.
 */
#include "server/wire/run_replies.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

const ReplyOps& ReplyOf<ConfirmCopyDto>::ops() {
  static const ReplyRecordType type({reply_field<&ConfirmCopyDto::title>("title"),
                                     reply_field<&ConfirmCopyDto::description>("description"),
                                     reply_field<&ConfirmCopyDto::ok_text>("okText"),
                                     reply_field<&ConfirmCopyDto::danger>("danger")});
  return type.ops;
}

const ReplyOps& ReplyOf<RunQueryResult>::ops() {
  using namespace run_query;
  // The tables of the alternatives are static too, because the choice table is given their
  // addresses and outlives this call.
  static const ReplyRecordType started({reply_field<&Started::job_id>("jobId")});
  static const ReplyRecordType confirm(
      {reply_field<&NeedsConfirm::dangers>("dangers"), reply_field<&NeedsConfirm::confirm>("confirm")});
  static const ReplyRecordType params(
      {reply_field<&NeedsParams::names>("names"), reply_field<&NeedsParams::remembered>("remembered")});
  // The entries stand in the order of the variant's alternatives, since the choice goes by index.
  // A `NeedsParams` value has index 2 and takes the third entry, so its "status" is "needsParams".
  // Reordering one list without the other would pair a value with the wrong table.
  static const ReplyChoiceType type("status",
                                    {{"started", &started}, {"needsConfirm", &confirm}, {"needsParams", &params}},
                                    &choice_index<RunQueryResult>, &choice_get<RunQueryResult>);
  return type.ops;
}

const ReplyOps& ReplyOf<TransactionStateResult>::ops() {
  static const ReplyRecordType type({reply_field<&TransactionStateResult::transaction>("transaction"),
                                     reply_field<&TransactionStateResult::busy>("busy")});
  return type.ops;
}

const ReplyOps& ReplyOf<StopRunResult>::ops() {
  static const ReplyRecordType type({reply_field<&StopRunResult::stopped>("stopped")});
  return type.ops;
}

// Writes one key and one value in either case, so a caller that announces its key count up front
// can count this as one. The object must already be open in `sink`.
void write_offline_field(ReplySink& sink, std::optional<bool> offline) {
  sink.key("offline");
  // Tests presence, not the value: an `offline` that holds false takes this branch and is written
  // as false, and only an empty one becomes null.
  if (offline) {
    sink.boolean(*offline);
  } else {
    sink.null();
  }
}

// Twelve keys, or eleven when `offline` is empty. The other optional members, `summary`,
// `transaction` and `seq`, go through plain `reply_field`, so their keys stay in the object and an
// absent value is null.
const ReplyOps& ReplyOf<RunSnapshotDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&RunSnapshotDto::job_id>("jobId"),
      reply_field<&RunSnapshotDto::sql>("sql"),
      reply_field<&RunSnapshotDto::ran_at>("ranAt"),
      reply_field<&RunSnapshotDto::statements>("statements"),
      reply_field<&RunSnapshotDto::results>("results"),
      reply_field<&RunSnapshotDto::warnings>("warnings"),
      reply_field<&RunSnapshotDto::activity>("activity"),
      reply_field<&RunSnapshotDto::summary>("summary"),
      reply_field<&RunSnapshotDto::transaction>("transaction"),
      reply_field<&RunSnapshotDto::settled>("settled"),
      reply_field<&RunSnapshotDto::seq>("seq"),
      omitted_when_absent<&RunSnapshotDto::offline>("offline"),
  });
  return type.ops;
}

// `run` carries a whole snapshot with its own "jobId" and "transaction". The outer members of the
// same names are stored separately, and nothing here makes the two agree.
const ReplyOps& ReplyOf<RunStateResult>::ops() {
  static const ReplyRecordType type({
      reply_field<&RunStateResult::running>("running"),
      reply_field<&RunStateResult::busy>("busy"),
      reply_field<&RunStateResult::job_id>("jobId"),
      reply_field<&RunStateResult::run>("run"),
      reply_field<&RunStateResult::transaction>("transaction"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<TransactionCommandResult>::ops() {
  static const ReplyRecordType type({reply_field<&TransactionCommandResult::transaction>("transaction"),
                                     reply_field<&TransactionCommandResult::warnings>("warnings")});
  return type.ops;
}

const ReplyOps& ReplyOf<PlanMetricDto>::ops() {
  static const ReplyRecordType type(
      {reply_field<&PlanMetricDto::name>("name"), reply_field<&PlanMetricDto::value>("value")});
  return type.ops;
}

// A node has no list of children: the plan goes out as a flat array in the order of `nodes`, and
// `depth` is the only structural hint a reader gets.
const ReplyOps& ReplyOf<PlanNodeDto>::ops() {
  static const ReplyRecordType type({reply_field<&PlanNodeDto::depth>("depth"), reply_field<&PlanNodeDto::title>("title"),
                                     reply_field<&PlanNodeDto::explanation>("explanation"),
                                     reply_field<&PlanNodeDto::metrics>("metrics")});
  return type.ops;
}

// Built like the run query reply, with the entries in the variant's order. `error` is a member of
// the "plan" alternative, so a "status" of "plan" does not rule out an error; a reader has to look
// at that key as well.
const ReplyOps& ReplyOf<ExplainResult>::ops() {
  using namespace explain_reply;
  static const ReplyRecordType plan({reply_field<&Plan::statement>("statement"), reply_field<&Plan::analyzed>("analyzed"),
                                     reply_field<&Plan::nodes>("nodes"), reply_field<&Plan::native>("native"),
                                     reply_field<&Plan::session>("session"), reply_field<&Plan::error>("error")});
  static const ReplyRecordType approval(
      {reply_field<&NeedsApproval::statement>("statement"), reply_field<&NeedsApproval::message>("message"),
       reply_field<&NeedsApproval::detail>("detail"), reply_field<&NeedsApproval::hint>("hint")});
  static const ReplyChoiceType type("status", {{"plan", &plan}, {"needsApproval", &approval}},
                                    &choice_index<ExplainResult>, &choice_get<ExplainResult>);
  return type.ops;
}

std::expected<base::json::Value, ErrorDto> transaction_command_reply(
    const std::expected<TransactionCommandResult, std::string>& outcome) {
  // A refusal leaves on the error side, so a caller gets a JSON value only for a command that
  // succeeded.
  if (!outcome) return std::unexpected(ErrorDto::refused(outcome.error()));
  return to_reply_value(*outcome);
}

}  // namespace vesk::server
