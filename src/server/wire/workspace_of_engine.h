#pragma once
// The engine's workspace record in the wire's own record, for the tab
// methods' replies and the "workspace" event.

#include "engine/workspace/workspace_reply.h"
#include "server/wire/workspace_dto.h"

namespace vesk::server {

WorkspaceDto workspace_of_engine(const engine::WorkspaceDto& workspace);

}  // namespace vesk::server
