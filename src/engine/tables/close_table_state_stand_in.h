#pragma once
// STAND-IN for closing a table's grid until the table grids land: the real
// one keeps the staged draft, drops the loaded rows and recomputes the view
// without rows. Here the state is dropped whole (its draft is already in
// "ui.drafts", written after every change) and its staged count with it.
// The table-grid issue replaces this file.

#include <cstdint>
#include <string_view>

namespace vesk::engine {

struct EngineState;

void close_table_state(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                       std::string_view name);

}  // namespace vesk::engine
