#pragma once
// A table's staged-work view as its changes record on the wire.

#include "engine/tables/staged_view.h"
#include "server/wire/changes_dto.h"

namespace vesk::server {

ChangesDto changes_of_view(const engine::StagedView& view);

}  // namespace vesk::server
