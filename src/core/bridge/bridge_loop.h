#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/core_config.h"
#include "core/bridge/core_request.h"

namespace vesk::core {

// Takes the requests off the channel in queue order until every sender is
// gone. `Cancel`, `SetPageRequests` and `ForgetPageKey` take effect and are
// answered here, before the next message, so slow work never delays them;
// runs are registered here before their worker starts; everything else runs
// as a detached task on `workers`. The loop never waits for a task.
base::Async<void> bridge_loop(base::UnboundedReceiver<CoreMessage> receiver, CoreConfig config,
                              BridgeOptions options, boost::asio::any_io_executor workers);

}  // namespace vesk::core
