/*
 * Compares a requested filter list with a tab's stored one by splitting off the any-column
 * conditions, because the tab keeps those apart.
 */
#include "engine/workspace/tab_filter.h"

#include "core/dialect/filter_condition.h"

namespace vesk::engine {

bool filter_conditions_differ(const std::vector<Filter>& requested, const TabFilter& tab) {
  if (!tab.any_column && requested == tab.conditions) return false;
  std::vector<Filter> ordinary;
  std::vector<Filter> any;
  for (const Filter& condition : requested) {
    (condition.column == core::any_column_marker ? any : ordinary).push_back(condition);
  }
  if (ordinary != tab.conditions) return true;
  // An any-column list that is present but empty counts as holding none.
  if (any.empty()) return tab.any_column && !tab.any_column->empty();
  return !tab.any_column || any != *tab.any_column;
}

}  // namespace vesk::engine
