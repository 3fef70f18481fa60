#pragma once
// What approving an agent's waiting request allows, as the approval replies
// and the "agent.approvalRequested" event both write it. The front end
// matches the reply's word against the event's, so both go through here.

#include <cstdint>
#include <string_view>

#include "server/wire/encode/reply_sink.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

enum class ApprovalGrant : std::uint8_t { Reads, Writes };

constexpr ApprovalGrant approval_grant(bool allows_write) {
  return allows_write ? ApprovalGrant::Writes : ApprovalGrant::Reads;
}

// "reads" or "writes".
std::string_view grant_word(ApprovalGrant grant);

// The member "grant" of an object the caller opened.
void write_grant(ReplySink& sink, ApprovalGrant grant);

// A record declares `ApprovalGrant` under "grant"; its word is grant_word's.
VESK_REPLY_TYPE(ApprovalGrant);

}  // namespace vesk::server
