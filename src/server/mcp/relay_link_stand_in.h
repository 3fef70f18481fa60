#pragma once
// STAND-IN for the link to the app's "/agent" route until the relay lands:
// no link is ever made, so there is never one to close.

#include "base/async/async.h"

namespace vesk::server {

struct RelayLink {};

// Sends a Close without status code and waits at most 2 s; no result.
base::Async<void> close_link(RelayLink link);

}  // namespace vesk::server
