// STAND-IN for the engine's connect of a saved connection until it lands:
// every connect fails with one clear sentence, so "connect" answers an
// error instead of pretending to open anything.

#include "server/dispatch/connect_wait.h"

namespace vesk::server {

base::Async<core::Result<engine::ConnectionState>> connect_through_engine(engine::EngineContext, std::string,
                                                                          std::optional<std::string>) {
  co_return core::fail(core::VeskError::other("Connecting is not available in this build"));
}

}  // namespace vesk::server
