#pragma once

#include <memory>

#include "base/async/async.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/core_request.h"

namespace vesk::core {

// The work of every request the default and the cancellable workers run: the
// connection is looked up first (kind Lost "That connection is closed" when
// it is not open, without touching a database), then its one engine
// operation or core routine runs. Kinds that the bridge loop handles itself
// answer done here.
base::Async<Result<CoreReply>> dispatch_core_request(CoreRequest request, std::shared_ptr<BridgeState> state);

}  // namespace vesk::core
