#pragma once
// STAND-IN for reading a table's detailed structure through the
// connection's database worker until the catalog views land: it answers
// that the read is not available, so a table opens without new-row fills.
// The catalog-view issue replaces this file with its own.

#include <cstdint>
#include <string>

#include "base/async/async.h"
#include "core/catalog/table_structure.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

base::Async<core::Result<core::TableStructure>> fetch_structure_from_worker(EngineContext engine, std::uint64_t handle,
                                                                            std::string schema, std::string name);

}  // namespace vesk::engine
