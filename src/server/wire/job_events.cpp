/*
 * Maps a finished job's outcome to its wire form and lays out the JSON of the job and run events.
 * job_outcome_dto picks one alternative of the JobOutcomeDto variant, and the ops() tables name
 * the keys of each payload, with "jobId" and "seq" first. JobEnded and RunEnded share the
 * outcome's tagged form. HistoryAdded has no table here because its whole payload is a history
 * row. All tables are function-local statics that last until the program ends.
 */
#include "server/wire/job_events.h"

#include "engine/store/job_registry.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

// Only a failure carries data; the other three outcomes are told apart by their tag alone.
JobOutcomeDto job_outcome_dto(const engine::JobOutcome& outcome) {
  using State = engine::JobOutcome::State;
  // There is no default label, so a compiler can warn when a new state is not handled. Failed
  // leaves the switch for the return below, and so would a value outside the enumerators, which is
  // then reported as a failure.
  switch (outcome.state) {
    case State::Completed:
      return job_outcome::Completed{};
    case State::Cancelled:
      return job_outcome::Cancelled{};
    case State::TimedOut:
      return job_outcome::TimedOut{};
    case State::Failed:
      break;
  }
  // The registry always gives a failure its error; an empty one still keeps
  // the frame's shape.
  return job_outcome::Failed{ErrorDto::from_error(outcome.error.value_or(core::VeskError::other("")))};
}

const ReplyOps& ReplyOf<JobOutcomeDto>::ops() {
  // Declared before the choice table, which keeps a pointer to it. It must be static too, or that
  // pointer would dangle after the first call.
  static const ReplyRecordType failed({reply_field<&job_outcome::Failed::error>("error")});
  // The tags stand in the order of the variant's alternatives: completed, cancelled, timedOut,
  // failed. Reordering one list without the other would label outcomes wrongly. A null record
  // marks an alternative without fields, so a cancelled job is written with its "state" only.
  static const ReplyChoiceType type("state",
                                    {{"completed", nullptr}, {"cancelled", nullptr}, {"timedOut", nullptr},
                                     {"failed", &failed}},
                                    &choice_index<JobOutcomeDto>, &choice_get<JobOutcomeDto>);
  return type.ops;
}

const ReplyOps& ReplyOf<push::JobStarted>::ops() {
  using R = push::JobStarted;
  static const ReplyRecordType type({reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"),
                                     reply_field<&R::kind>("kind"), reply_field<&R::scope>("scope")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::JobProgress>::ops() {
  using R = push::JobProgress;
  // The payload is nested under "data" with its own "type" tag, whereas the run events below place
  // their fields right beside "jobId" and "seq".
  static const ReplyRecordType type(
      {reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"), reply_field<&R::data>("data")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::JobEnded>::ops() {
  using R = push::JobEnded;
  static const ReplyRecordType type(
      {reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"), reply_field<&R::outcome>("outcome")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::RunSession>::ops() {
  using R = push::RunSession;
  static const ReplyRecordType type(
      {reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"), reply_field<&R::phase>("phase")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::RunStarted>::ops() {
  using R = push::RunStarted;
  // "ranAt" is left out when there is no time, so a reader must not expect the key.
  static const ReplyRecordType type({reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"),
                                     reply_field<&R::statement>("statement"), omitted_when_absent<&R::ran_at>("ranAt")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::RunStatement>::ops() {
  using R = push::RunStatement;
  // The header under "result" has an "index" member of its own, besides the one at the top level.
  static const ReplyRecordType type({reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"),
                                     reply_field<&R::index>("index"), reply_field<&R::result>("result")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::RunWarning>::ops() {
  using R = push::RunWarning;
  static const ReplyRecordType type(
      {reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"), reply_field<&R::message>("message")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::RunExtra>::ops() {
  using R = push::RunExtra;
  static const ReplyRecordType type({reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"),
                                     reply_field<&R::statement>("statement"), reply_field<&R::count>("count")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::RunWrapper>::ops() {
  using R = push::RunWrapper;
  // Apart from the two leading numbers, these are the fields of payload::Wrapper. "warning" keeps
  // its key even when there is none.
  static const ReplyRecordType type({reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"),
                                     reply_field<&R::command>("command"), reply_field<&R::ok>("ok"),
                                     reply_field<&R::outcome_unknown>("outcomeUnknown"),
                                     reply_field<&R::message>("message"), reply_field<&R::warning>("warning")});
  return type.ops;
}

const ReplyOps& ReplyOf<push::RunEnded>::ops() {
  using R = push::RunEnded;
  // "timedOut" is a separate flag next to the tagged "outcome". "summary" and "transaction" are
  // optional but keep their keys, so a run that ended without them has the same shape.
  static const ReplyRecordType type({reply_field<&R::job_id>("jobId"), reply_field<&R::seq>("seq"),
                                     reply_field<&R::outcome>("outcome"), reply_field<&R::timed_out>("timedOut"),
                                     reply_field<&R::summary>("summary"),
                                     reply_field<&R::transaction>("transaction")});
  return type.ops;
}

}  // namespace vesk::server
