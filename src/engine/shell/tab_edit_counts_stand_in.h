#pragma once
// STAND-IN for the staged-edit counts of the tabs until the shell commands
// land: there are no table states whose counts could reach the tabs yet, so
// bringing them up to date changes nothing and publishes nothing.

#include "engine/state/engine_state.h"

namespace vesk::engine {

inline void refresh_tab_edit_counts(const EngineContext&) {}

}  // namespace vesk::engine
