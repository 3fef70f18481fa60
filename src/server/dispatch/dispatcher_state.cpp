/*
 * Keeps the password presence cache, with each access to the map under the state's mutex.
 */
#include "server/dispatch/dispatcher_state.h"

namespace vesk::server {

void forget_connection_in_dispatcher(DispatcherState& state, std::string_view key) {
  std::lock_guard lock(state.mutex);
  if (auto entry = state.password_presence.find(key); entry != state.password_presence.end()) {
    state.password_presence.erase(entry);
  }
}

PasswordPresence password_presence(DispatcherState& state, std::string_view key,
                                   std::chrono::steady_clock::time_point now,
                                   const std::function<PasswordPresence()>& look_up) {
  {
    std::lock_guard lock(state.mutex);
    if (auto entry = state.password_presence.find(key); entry != state.password_presence.end()) {
      // The cast drops fractions: an answer 9.9 seconds old counts as 9 and is used, one of 10.0
      // seconds is looked up again.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry->second.looked_up);
      if (age < std::chrono::seconds(10)) return entry->second.presence;
    }
  }
  const PasswordPresence presence = look_up();
  std::lock_guard lock(state.mutex);
  // Callers that miss together each look up, and the last to get here sets the entry.
  state.password_presence.insert_or_assign(std::string(key), PasswordPresenceEntry{presence, now});
  return presence;
}

}  // namespace vesk::server
