#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/json/value.h"
#include "core/error/vesk_error.h"
#include "engine/settings/settings.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct SettingsPatchResult {
  std::uint64_t revision = 0;
  Settings settings;
};

// Merges `patch` into the stored settings, checks it, stores it, and when the
// settings really changed replaces the cache, raises the revision, brings
// the connect timeout and the relock interval up to date and publishes the
// new settings. Every failure is of kind Other and leaves the stored
// document and the cache as they were. Blocking.
core::Result<SettingsPatchResult> apply_settings_patch(const EngineContext& engine, const base::json::Value& patch);

// Stores the relock interval (none: never) and re-arms the relock of every
// connection whose editing is unlocked now.
void set_relock_interval(const EngineContext& engine, std::optional<std::chrono::seconds> interval);

// The interval `relock_minutes` stands for.
std::optional<std::chrono::seconds> relock_interval_of(const Settings& settings);

}  // namespace vesk::engine
