/*
 * Moves one saved connection to a new place and writes the rows this changes. The move is made on
 * a sorted copy, which is then compared with the list as loaded. The saved-state lock is held from
 * the read to the last write, so both describe the same rows, and the refresh follows only when
 * every write succeeded.
 */
#include "engine/connections/connection_order.h"

#include <algorithm>

#include "engine/connections/connection_keys.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"

namespace vesk::engine {

core::Result<void> save_connections_in_order(Store& store, const std::vector<SavedConnection>& connections) {
  for (const SavedConnection& connection : connections) {
    if (auto written = store.upsert_connection(connection, SecretChange::keep(), SecretChange::keep()); !written) {
      return core::fail(engine_error_from_state_error(written.error(), "Could not save the new order: "));
    }
  }
  return {};
}

core::Result<void> move_saved_connection(const EngineContext& engine, std::string_view id, std::string_view group,
                                         std::optional<std::string_view> before) {
  auto saved_state = engine->sessions->lock_saved_state();
  auto loaded = load_saved_connections(*engine);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (before == id) return {};

  std::vector<SavedConnection> order = *loaded;
  // Stable, so connections sharing a position keep the store's order.
  std::ranges::stable_sort(order, {}, &SavedConnection::position);
  const auto moved_at = std::ranges::find(order, id, &SavedConnection::id);
  if (moved_at == order.end()) return {};
  SavedConnection moved = std::move(*moved_at);
  // Taken out before the target is searched, so the moved connection cannot count as its new
  // group's last member.
  order.erase(moved_at);
  moved.group_id = std::string(group);

  auto place = order.end();
  if (before) place = std::ranges::find(order, *before, &SavedConnection::id);
  if (place == order.end()) {
    const auto last_of_group = std::find_if(order.rbegin(), order.rend(), [&](const SavedConnection& c) {
      return connection_group_key(c) == group;
    });
    // Just after the group's last member; last of all when it has none.
    place = last_of_group == order.rend() ? order.end() : last_of_group.base();
  }
  order.insert(place, std::move(moved));

  std::vector<SavedConnection> changed;
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i].position = static_cast<std::int64_t>(i);
    // Whole rows are compared, so a new group counts as a change too. Moving C before B within one
    // group turns A0 B1 C2 D3 into A0 C1 B2 D3: two rows are written.
    if (std::ranges::find(*loaded, order[i]) == loaded->end()) changed.push_back(order[i]);
  }
  if (changed.empty()) return {};
  if (auto written = save_connections_in_order(*engine->store, changed); !written) return written;
  refresh_saved_connections(*engine);
  return {};
}

}  // namespace vesk::engine
