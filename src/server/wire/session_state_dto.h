#pragma once
// What an open session may do now: the record of the "connection" event, of
// the "lock" and "unlock" replies and of a connect reply's "state".

#include <optional>
#include <string>

#include "server/wire/encode/reply_type.h"
#include "server/wire/table_access.h"

namespace vesk::engine {
struct SessionInfo;
}

namespace vesk::server {

class ReplySink;

struct SessionStateDto {
  TableAccessDto access;
  bool read_only = false;
  std::string env;                     // "dev", "qa", "prod", "local"; empty when the session is gone
  std::optional<std::string> message;  // why the session cannot be used; left out when absent

  friend bool operator==(const SessionStateDto&, const SessionStateDto&) = default;
};

// The registry's answer about a session, in wire form.
SessionStateDto session_state_dto(const engine::SessionInfo& info);

// The members alone, for an object the caller opened (the event's "data").
void write_session_state_members(ReplySink& sink, const SessionStateDto& state);

VESK_REPLY_TYPE(SessionStateDto);

}  // namespace vesk::server
