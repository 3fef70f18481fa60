/*
 * Runs filter_conditions_differ over a table of requested conditions and what a tab already has,
 * where a true result means the request asks for other rows.
 */
#include "engine/workspace/tab_filter.h"

#include <gtest/gtest.h>

#include "core/dialect/filter_condition.h"

namespace vesk::engine {
namespace {

using core::FilterOp;

TEST(TabFilter, RequestedConditionsDifferFromTheTabsOnlyWhenTheyAskForOtherRows) {
  const std::string any(core::any_column_marker);
  const Filter id{"id", FilterOp::Is, "7"};
  const Filter name{"name", FilterOp::Contains, "ann"};
  const Filter anywhere{any, FilterOp::Contains, "ann"};
  struct Case {
    std::vector<Filter> requested;
    TabFilter tab;
    bool differ;
  };
  // The tab's first list is compared in order and in full: {name, id} differs from {id, name}, and
  // so does a mere change of operator or value. An absent second list and an empty one both mean
  // no any-column condition.
  const Case cases[] = {
      {{id, name}, {{id, name}, std::nullopt}, false},
      {{}, {{}, std::nullopt}, false},
      {{id, name}, {{id, name}, std::vector<Filter>{anywhere}}, true},
      {{id, name}, {{id, name}, std::vector<Filter>{}}, false},
      {{name, id}, {{id, name}, std::nullopt}, true},
      {{id}, {{id, name}, std::nullopt}, true},
      {{id, Filter{"id", FilterOp::IsNot, "7"}}, {{id, id}, std::nullopt}, true},
      {{id, Filter{"id", FilterOp::Is, "8"}}, {{id, id}, std::nullopt}, true},
      // Any-column conditions are compared apart, wherever they stand.
      {{anywhere, id}, {{id}, std::vector<Filter>{anywhere}}, false},
      {{anywhere, id}, {{id}, std::nullopt}, true},
      {{anywhere, id}, {{id}, std::vector<Filter>{Filter{any, FilterOp::Contains, "bob"}}}, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(filter_conditions_differ(cases[i].requested, cases[i].tab), cases[i].differ) << "case " << i;
  }
}

}  // namespace
}  // namespace vesk::engine
