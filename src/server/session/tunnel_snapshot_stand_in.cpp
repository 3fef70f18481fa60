/*
 * Answers every snapshot request with the same error, without asking the engine anything.
 */
#include "server/session/tunnel_snapshot_stand_in.h"

namespace vesk::server {

base::Async<core::Result<TunnelSnapshotResult>> tunnel_snapshot(engine::EngineContext) {
  co_return std::unexpected(core::VeskError::other("The tunnel service did not answer"));
}

}  // namespace vesk::server
