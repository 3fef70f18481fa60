/*
 * Answers every row with neither verb nor target, reading nothing.
 */
#include "server/session/event_steps_stand_in.h"

namespace vesk::server {

ActivityVerbAndTarget activity_verb_and_target(const engine::Store&, const engine::AgentActivityEntry&) {
  return {};
}

}  // namespace vesk::server
