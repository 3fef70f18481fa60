/*
 * Finishes at once, since the empty link holds nothing to close.
 */
#include "server/mcp/relay_link_stand_in.h"

namespace vesk::server {

base::Async<void> close_link(RelayLink) { co_return; }

}  // namespace vesk::server
