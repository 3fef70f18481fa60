#pragma once
// The engine's one parsed copy of the settings. Filled at start-up and
// replaced only by a patch that changes it.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/settings/settings.h"

namespace vesk::engine {

struct EngineState;

// Lock order: taken before the store's lock and the registry's locks.
struct SettingsCell {
  mutable std::mutex mutex;
  Settings value;
  // Raised with an atomic add, once per change of `value`.
  std::atomic<std::uint64_t> revision{0};
};

// A deep copy, taken under the settings lock.
Settings current_settings(const EngineState& engine);
std::uint64_t settings_revision(const EngineState& engine);

// The revision and a deep copy taken together under the settings lock, so
// the pair always belongs together ("getSettings").
struct SettingsCopy {
  std::uint64_t revision = 0;
  Settings settings;
};
SettingsCopy settings_copy_for_reply(const EngineState& engine);

}  // namespace vesk::engine
