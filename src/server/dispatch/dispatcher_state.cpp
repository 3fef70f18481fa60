#include "server/dispatch/dispatcher_state.h"

namespace vesk::server {

void forget_connection_in_dispatcher(DispatcherState& state, std::string_view key) {
  std::lock_guard lock(state.mutex);
  if (auto entry = state.password_presence.find(key); entry != state.password_presence.end()) {
    state.password_presence.erase(entry);
  }
}

}  // namespace vesk::server
