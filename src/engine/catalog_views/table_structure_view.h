#pragma once
// A table's structure read through the connection's database worker and
// kept per catalog version.

#include <cstdint>
#include <memory>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The cached structure while the connection's catalog version stands still;
// otherwise read as a "structure" job.
base::Async<core::Result<std::shared_ptr<const core::TableStructure>>> fetch_structure_from_worker(
    EngineContext engine, std::uint64_t handle, core::TableRef table);

}  // namespace vesk::engine
