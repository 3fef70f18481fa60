/*
 * Passes the settings on untouched, with no tunnel and no tunnel facts, except that SSH settings
 * for an engine other than SQLite fail.
 */
#include "core/bridge/open_route_stand_in.h"

namespace vesk::core {

base::Async<Result<OpenRoute>> route_open(BridgeState&, ConnectionSpec spec, std::optional<std::string>,
                                          std::optional<std::string>) {
  if (spec.ssh && spec.engine != EngineKind::Sqlite) {
    co_return fail(VeskError::other("Connections through an SSH tunnel cannot be opened yet"));
  }
  co_return OpenRoute{std::move(spec), nullptr, std::nullopt};
}

}  // namespace vesk::core
