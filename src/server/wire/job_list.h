#pragma once
// The job list of listJobs and the reply of closeSession.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/wire/encode/reply_type.h"
#include "server/wire/job_payload.h"

namespace vesk::engine {
struct JobListing;
}

namespace vesk::server {

struct JobScopeDto {
  std::optional<std::uint64_t> conn;
  std::optional<std::string> saved;
  std::optional<std::uint64_t> tab;
  friend bool operator==(const JobScopeDto&, const JobScopeDto&) = default;
};

struct JobDto {
  std::uint64_t job_id = 0;
  std::string kind;
  JobScopeDto scope;
  std::uint64_t elapsed_ms = 0;
  bool cancel_requested = false;
  std::optional<JobPayloadDto> last_progress;  // null when the job reported nothing
  std::uint64_t seq = 0;
  friend bool operator==(const JobDto&, const JobDto&) = default;
};

struct ListJobsResult {
  std::vector<JobDto> jobs;  // by job id, lowest first
};

struct CloseSessionResult {
  std::uint64_t jobs_cancelled = 0;
  bool session_closed = false;
  bool rolled_back = false;
};

VESK_REPLY_TYPE(JobScopeDto);
VESK_REPLY_TYPE(JobDto);
VESK_REPLY_TYPE(ListJobsResult);
VESK_REPLY_TYPE(CloseSessionResult);

// One listed job: its last payload renamed by kind and read back (one that
// does not read is `Other`), its elapsed time in milliseconds, saturating.
JobDto job_dto_from_listing(const engine::JobListing& listing);

// The jobs in id order.
ListJobsResult list_jobs_result(const std::vector<engine::JobListing>& listings);

}  // namespace vesk::server
