/*
 * Builds the reply that lists jobs and defines the JSON keys for it and for the reply to closing a
 * session. Each registry listing becomes one JobDto, with its scope copied, its running time
 * reduced to milliseconds and its last payload read back into a typed value. The list is sorted by
 * job id after conversion, so the registry's order does not show.
 */
#include "server/wire/job_list.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "engine/store/job_registry.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<JobScopeDto>::ops() {
  // The three scope members are optional, and their keys are written even when empty.
  static const ReplyRecordType type({reply_field<&JobScopeDto::conn>("conn"), reply_field<&JobScopeDto::saved>("saved"),
                                     reply_field<&JobScopeDto::tab>("tab")});
  return type.ops;
}

const ReplyOps& ReplyOf<JobDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&JobDto::job_id>("jobId"),
      reply_field<&JobDto::kind>("kind"),
      reply_field<&JobDto::scope>("scope"),
      reply_field<&JobDto::elapsed_ms>("elapsedMs"),
      reply_field<&JobDto::cancel_requested>("cancelRequested"),
      reply_field<&JobDto::last_progress>("lastProgress"),
      reply_field<&JobDto::seq>("seq"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ListJobsResult>::ops() {
  static const ReplyRecordType type({reply_field<&ListJobsResult::jobs>("jobs")});
  return type.ops;
}

const ReplyOps& ReplyOf<CloseSessionResult>::ops() {
  static const ReplyRecordType type({reply_field<&CloseSessionResult::jobs_cancelled>("jobsCancelled"),
                                     reply_field<&CloseSessionResult::session_closed>("sessionClosed"),
                                     reply_field<&CloseSessionResult::rolled_back>("rolledBack")});
  return type.ops;
}

namespace {

// The long double value serves only for the range checks; the result comes from an integer
// conversion that drops the fraction, so 1,999,999 ns gives 1.
std::uint64_t saturating_ms(std::chrono::steady_clock::duration elapsed) {
  using Ms = std::chrono::duration<long double, std::milli>;
  const long double ms = std::chrono::duration_cast<Ms>(elapsed).count();
  // A negative time must stop here, since casting it to unsigned would give a huge number.
  if (ms <= 0) return 0;
  if (ms >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

JobDto job_dto_from_listing(const engine::JobListing& listing) {
  JobDto dto;
  dto.job_id = listing.job_id;
  dto.kind = std::string(listing.kind.text());
  // Filled by position. The connection and tab are both optional numbers, so swapping them would
  // still compile.
  dto.scope = JobScopeDto{listing.scope.conn, listing.scope.saved, listing.scope.tab};
  dto.elapsed_ms = saturating_ms(listing.elapsed);
  dto.cancel_requested = listing.cancel_requested;
  // No payload leaves last_progress empty, while an unreadable one becomes `Other`, so the two
  // cases stay distinct.
  if (listing.last_payload) dto.last_progress = job_payload_type(listing.kind, *listing.last_payload);
  dto.seq = listing.seq;
  return dto;
}

ListJobsResult list_jobs_result(const std::vector<engine::JobListing>& listings) {
  ListJobsResult result;
  result.jobs.reserve(listings.size());
  for (const engine::JobListing& listing : listings) result.jobs.push_back(job_dto_from_listing(listing));
  // Ids 7, 3, 5 go out as 3, 5, 7.
  std::sort(result.jobs.begin(), result.jobs.end(),
            [](const JobDto& a, const JobDto& b) { return a.job_id < b.job_id; });
  return result;
}

}  // namespace vesk::server
