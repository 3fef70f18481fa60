#pragma once
// The payloads of the events that follow jobs and query runs, and of
// "history.added". Each begins with the job's id and the event's sequence
// number; the run events carry the fields of the job payload they come from.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "server/wire/encode/reply_type.h"
#include "server/wire/error_dto.h"
#include "server/wire/history_replies.h"
#include "server/wire/job_list.h"
#include "server/wire/job_payload.h"
#include "server/wire/push_event_tag.h"

namespace vesk::engine {
struct JobOutcome;
}

namespace vesk::server {

namespace job_outcome {
struct Completed {
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
struct Failed {
  ErrorDto error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace job_outcome

// How a job ended, tagged by "state": "completed", "cancelled", "timedOut",
// "failed" with its error.
using JobOutcomeDto =
    std::variant<job_outcome::Completed, job_outcome::Cancelled, job_outcome::TimedOut, job_outcome::Failed>;

JobOutcomeDto job_outcome_dto(const engine::JobOutcome& outcome);

namespace push {

struct JobStarted {
  static constexpr PushEventTag tag = PushEventTag::JobStarted;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  std::string kind;  // the job kind's text
  JobScopeDto scope;
};

struct JobProgress {
  static constexpr PushEventTag tag = PushEventTag::JobProgress;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  JobPayloadDto data;
};

struct JobEnded {
  static constexpr PushEventTag tag = PushEventTag::JobEnded;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  JobOutcomeDto outcome;
};

struct RunSession {
  static constexpr PushEventTag tag = PushEventTag::RunSession;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  std::string phase;
};

struct RunStarted {
  static constexpr PushEventTag tag = PushEventTag::RunStarted;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  std::uint32_t statement = 0;
  std::optional<std::int64_t> ran_at;  // left out when absent
};

struct RunStatement {
  static constexpr PushEventTag tag = PushEventTag::RunStatement;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  std::uint32_t index = 0;
  StatementHeaderDto result;
};

struct RunWarning {
  static constexpr PushEventTag tag = PushEventTag::RunWarning;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  std::string message;
};

struct RunExtra {
  static constexpr PushEventTag tag = PushEventTag::RunExtra;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  std::uint32_t statement = 0;
  std::uint32_t count = 0;
};

struct RunWrapper {
  static constexpr PushEventTag tag = PushEventTag::RunWrapper;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  std::string command;
  bool ok = false;
  bool outcome_unknown = false;
  std::string message;
  std::optional<std::string> warning;
};

struct RunEnded {
  static constexpr PushEventTag tag = PushEventTag::RunEnded;
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  JobOutcomeDto outcome;
  bool timed_out = false;
  std::optional<RunSummaryDto> summary;
  std::optional<TabTransactionDto> transaction;
};

// The whole "data" object is the history row.
struct HistoryAdded {
  static constexpr PushEventTag tag = PushEventTag::HistoryAdded;
  HistoryEntryDto entry;
};

}  // namespace push

VESK_REPLY_TYPE(JobOutcomeDto);
VESK_REPLY_TYPE(push::JobStarted);
VESK_REPLY_TYPE(push::JobProgress);
VESK_REPLY_TYPE(push::JobEnded);
VESK_REPLY_TYPE(push::RunSession);
VESK_REPLY_TYPE(push::RunStarted);
VESK_REPLY_TYPE(push::RunStatement);
VESK_REPLY_TYPE(push::RunWarning);
VESK_REPLY_TYPE(push::RunExtra);
VESK_REPLY_TYPE(push::RunWrapper);
VESK_REPLY_TYPE(push::RunEnded);

}  // namespace vesk::server
