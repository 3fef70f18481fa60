#pragma once
// The palette over the live engine: one copy of what it reads (the
// connection list with each connection's state, tables and databases, the
// workspace through the command context, the recent tables, the saved
// queries and, for the candidate list, the query history), taken one lock
// at a time, then the list built from that copy. A source that cannot be
// read counts as empty; the palette itself never fails. Blocking.

#include <string_view>
#include <vector>

#include "engine/shell/command_palette.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

PaletteContext build_palette_context(const EngineContext& engine, bool with_history);

std::vector<PaletteItem> command_palette_items(const EngineContext& engine, std::string_view query, PaletteMode mode);

}  // namespace vesk::engine
