#pragma once
// STAND-IN for what the event fan-out needs of agent access until it lands:
// `activity_verb_and_target` gives none. Agent access replaces this file.

#include <optional>
#include <string>

#include "engine/store/agent_rows.h"
#include "engine/store/store.h"

namespace vesk::server {

struct ActivityVerbAndTarget {
  std::optional<std::string> verb;
  std::optional<std::string> target;
};
ActivityVerbAndTarget activity_verb_and_target(const engine::Store& store, const engine::AgentActivityEntry& row);

}  // namespace vesk::server
