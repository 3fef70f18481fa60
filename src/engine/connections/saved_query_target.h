#pragma once
// Which connection a saved query opens on: its own while that is saved,
// otherwise another one the owner would expect, never one whose label
// refuses redirected queries.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/connections/saved_connection.h"

namespace vesk::engine {

struct SavedQueryTarget {
  std::optional<std::string> connection_id;  // none: no connection may take it
  bool redirected = false;
  std::string words;  // "" when the query keeps its connection

  friend bool operator==(const SavedQueryTarget&, const SavedQueryTarget&) = default;
};

using ConnectionIdSet = std::set<std::string, std::less<>>;

// `connections` in their stored order; ids (and connection keys) are compared
// exactly. A redirect goes to the active connection unless it is excluded,
// else to the first one by position that is not.
SavedQueryTarget saved_query_target(const std::vector<SavedConnection>& connections,
                                    const std::optional<std::string>& query_connection,
                                    const std::optional<std::string>& active_connection,
                                    const ConnectionIdSet& no_redirect);

}  // namespace vesk::engine
