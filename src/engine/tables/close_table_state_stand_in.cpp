/*
 * Closes a table's state by removing its view and then zeroing its staged count, both under the
 * key built from handle, schema and name.
 */
#include "engine/tables/close_table_state_stand_in.h"

#include <string>

#include "engine/state/engine_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

void close_table_state(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                       std::string_view name) {
  const TableKey key = table_key(handle, schema, name);
  engine.tables->remove_view(handle, key);
  engine.tables->set_staged_count(key, 0);
}

}  // namespace vesk::engine
