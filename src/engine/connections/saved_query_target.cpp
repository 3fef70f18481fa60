/*
 * Tries three choices in turn: the query's own connection, then the active one, then the rest from
 * the lowest position up. The exclusion set is consulted only for the last two, so a query whose
 * own connection is still saved opens there even when that id is excluded. Every other outcome is
 * marked as redirected and carries words to show.
 */
#include "engine/connections/saved_query_target.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/connections/environment_full_name.h"

namespace vesk::engine {

SavedQueryTarget saved_query_target(const std::vector<SavedConnection>& connections,
                                    const std::optional<std::string>& query_connection,
                                    const std::optional<std::string>& active_connection,
                                    const ConnectionIdSet& no_redirect) {
  const auto saved = [&connections](const std::string& id) -> const SavedConnection* {
    const auto found =
        std::find_if(connections.begin(), connections.end(), [&id](const SavedConnection& c) { return c.id == id; });
    return found == connections.end() ? nullptr : &*found;
  };
  if (query_connection && saved(*query_connection)) return {*query_connection, false, ""};

  const auto allowed = [&no_redirect](const SavedConnection& c) { return !no_redirect.contains(c.id); };
  const SavedConnection* chosen = nullptr;
  if (active_connection) {
    if (const SavedConnection* active = saved(*active_connection); active && allowed(*active)) chosen = active;
  }
  if (!chosen) {
    std::vector<const SavedConnection*> ordered;
    ordered.reserve(connections.size());
    for (const SavedConnection& c : connections) ordered.push_back(&c);
    // Sorting pointers leaves the caller's list as it is. Being stable, the sort lets the earlier
    // stored of two equal positions win: positions 2, 1, 1 are tried as second, third, first.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SavedConnection* a, const SavedConnection* b) { return a->position < b->position; });
    for (const SavedConnection* c : ordered) {
      if (allowed(*c)) {
        chosen = c;
        break;
      }
    }
  }
  // An empty list ends here too.
  if (!chosen) {
    return {std::nullopt, true,
            "The connection for this query was removed. Open it from a Dev, QA or Local connection."};
  }
  return {chosen->id, true,
          fmt::format("The connection for this query was removed. Opened on {} {}.", chosen->name,
                      environment_full_name(chosen->env))};
}

}  // namespace vesk::engine
