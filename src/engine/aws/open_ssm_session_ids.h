#pragma once
// Which AWS sessions belong to the SSM forwards of this process's open
// connections. The registry of connection states answers that; until it
// registers itself here the answer is that there are none.

#include <functional>
#include <string>
#include <vector>

namespace vesk::engine {

// Gives the AWS session id of the SSM forward of every connection in the
// open state that runs through one, from a snapshot taken under the
// registry's lock. Must not block on AWS or on files.
using OpenSsmSessionIdsSource = std::function<std::vector<std::string>()>;

// Replaces the process-wide source; an empty function restores "none".
void set_open_ssm_session_ids_source(OpenSsmSessionIdsSource source);

// The ids the source gives now.
std::vector<std::string> open_ssm_session_ids();

}  // namespace vesk::engine
