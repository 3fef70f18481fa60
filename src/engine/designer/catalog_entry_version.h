#pragma once
// Whether a connection has an entry in the registry of connection states,
// and that entry's number: two equal answers mean the same opening of the
// connection. Reviews record it; applies require it unchanged.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// None without an entry. Read under the connection states' lock alone.
std::optional<std::uint64_t> catalog_entry_version(const EngineState& engine, std::string_view connection_id);

// Whether `handle` is still open for `connection_id` and the connection's
// entry is the one recorded.
bool reviewed_connection_current(const EngineState& engine, std::uint64_t handle, std::string_view connection_id,
                                 const std::optional<std::uint64_t>& entry_version);

// Kind Lost "The connection this draft was reviewed on is closed", with
// its hint.
core::VeskError reviewed_connection_closed_error();

}  // namespace vesk::engine
