#pragma once
// The tab step of moving a query tab to another database of its server:
// the tab takes the new connection key and database, and its last run's
// marks go, in the shell command frame.

#include <cstdint>
#include <string_view>

#include "engine/state/engine_state.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

struct QueryTabMove {
  bool moved = false;  // false when the tab was closed or changed meanwhile
  WorkspaceDto workspace;
};

// Moves the tab only while it is still a query tab on `old_key`; otherwise
// nothing changes and the reply is still given. Blocking.
QueryTabMove move_query_tab_to_key(const EngineContext& engine, std::uint64_t tab, std::string_view old_key,
                                   std::string_view new_key, std::string_view database);

}  // namespace vesk::engine
