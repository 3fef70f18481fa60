#pragma once
// The engine's workspace record in the wire's shape, for the tab methods'
// replies and the "workspace" event.

#include "engine/workspace/workspace_reply.h"
#include "server/wire/workspace_dto.h"

namespace vesk::server {

WorkspaceDto workspace_dto_of(const engine::WorkspaceDto& workspace);

}  // namespace vesk::server
