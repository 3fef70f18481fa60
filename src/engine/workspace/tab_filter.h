#pragma once
// The filter held for a workspace tab, and whether a requested filter is
// another one.

#include <optional>
#include <vector>

#include "engine/workspace/workspace.h"

namespace vesk::engine {

struct TabFilter {
  std::vector<Filter> conditions;
  // The conditions on any column (their column is the any-column marker).
  std::optional<std::vector<Filter>> any_column;

  friend bool operator==(const TabFilter&, const TabFilter&) = default;
};

// Whether `requested` (any-column conditions mixed in) asks for other rows
// than `tab` holds: its ordinary conditions against the tab's, and its
// any-column ones against the tab's any-column ones, each pairwise in order.
// A tab that holds any-column conditions never equals a requested list
// without them.
bool filter_conditions_differ(const std::vector<Filter>& requested, const TabFilter& tab);

}  // namespace vesk::engine
