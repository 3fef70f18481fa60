#pragma once
// STAND-IN for the application engine state until it lands: the cloneable
// handle that start-up builds and every session receives, holding only what
// the UI server's start-up and shutdown use. The real engine state replaces
// this file.

#include <atomic>
#include <memory>

#include "core/bridge/core_client.h"

namespace vesk::engine {

class Store;

struct EngineState {
  std::shared_ptr<Store> store;
  core::CoreClient core;
  // Only the UI server records the last session; off when the engine is made.
  std::atomic<bool> last_session_recording{false};
};

// Copies share one engine; the loops end when theirs is the last copy.
using EngineContext = std::shared_ptr<EngineState>;

}  // namespace vesk::engine
