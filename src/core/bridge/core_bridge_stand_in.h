#pragma once
// STAND-IN for the core bridge until it lands: the UI server's start-up needs
// a core handle to hand to the engine, and nothing on this build sends
// requests through it yet. The real bridge replaces this file.

#include "core/bridge/core_config.h"

namespace vesk::core {

// The sending side of the core request channel. The stand-in carries the
// configuration only.
struct CoreHandle {
  CoreConfig config;
};

// Starts no thread: there is no core to run requests yet.
CoreHandle spawn_core_bridge(CoreConfig config);

}  // namespace vesk::core
