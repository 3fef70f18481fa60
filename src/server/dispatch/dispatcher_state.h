#pragma once
// What the dispatcher keeps for the whole server, shared by every UI
// session: the password presence cache, the answer of the last secret-store
// lookup of each connection key with the time it was made.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk::server {

enum class PasswordPresence : std::uint8_t {
  None,        // no password stored
  Stored,      // a password stored
  Unreadable,  // the secret store could not be read
};

struct PasswordPresenceEntry {
  PasswordPresence presence = PasswordPresence::None;
  std::chrono::steady_clock::time_point looked_up;
};

struct DispatcherState {
  // Entries are read, replaced and removed under it; never held across an
  // await or a secret-store call.
  std::mutex mutex;
  std::map<std::string, PasswordPresenceEntry, std::less<>> password_presence;
};

// Drops the key's entry, so its secret is looked up afresh; nothing when
// there is none.
void forget_connection_in_dispatcher(DispatcherState& state, std::string_view key);

// The key's answer: the cached one while fewer than 10 whole seconds have
// passed since its lookup at `now` (a reading earlier than the lookup counts
// as fresh), else what `look_up` answers, kept with `now`. `look_up` runs
// outside the lock.
PasswordPresence password_presence(DispatcherState& state, std::string_view key,
                                   std::chrono::steady_clock::time_point now,
                                   const std::function<PasswordPresence()>& look_up);

}  // namespace vesk::server
