#pragma once
// STAND-IN for the settings document until it lands: only the two values the
// connection bookkeeping reads, at their defaults, behind one mutex. The
// settings issue replaces this file with the real cache.

#include <cstdint>
#include <mutex>
#include <optional>

namespace vesk::engine {

struct EngineState;

struct SettingsStandIn {
  // Prod connections open read only unless the owner says otherwise; the
  // built-in Prod label's read-only rule follows it.
  bool open_prod_read_only = true;
  // Minutes after which unlocked editing locks again; none is never.
  std::optional<std::uint32_t> relock_minutes = 10;
};

struct SettingsCell {
  mutable std::mutex mutex;
  SettingsStandIn value;
};

// A copy, taken under the settings mutex.
SettingsStandIn current_settings(const EngineState& engine);

}  // namespace vesk::engine
