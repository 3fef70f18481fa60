/*
 * Looks up a tab by id in a workspace snapshot and splits its related filters in two: conditions
 * on a named column, and those whose column is the any-column marker.
 */
#include "server/dispatch/shell_admin_methods.h"

#include <gtest/gtest.h>

#include "core/dialect/filter_condition.h"

namespace vesk::server {
namespace {

engine::TabDto tab(std::uint64_t id, std::optional<std::vector<engine::Filter>> related) {
  engine::TabDto dto;
  dto.id = id;
  dto.related_filters = std::move(related);
  return dto;
}

TEST(RelatedFilterOfTab, FindsTheTabsFilterWithItsAnyColumnConditionsApart) {
  const engine::Filter by_id{"customer_id", core::FilterOp::Is, "7"};
  const engine::Filter anywhere{std::string(core::any_column_marker), core::FilterOp::Contains, "acme"};
  engine::WorkspaceDto snapshot;
  // The tabs cover filters not set, an empty list, one named column, and a mix of both kinds.
  snapshot.tabs = {tab(1, std::nullopt), tab(2, std::vector<engine::Filter>{}),
                   tab(3, std::vector<engine::Filter>{by_id}), tab(4, std::vector<engine::Filter>{by_id, anywhere})};

  EXPECT_EQ(related_filter_of_tab(snapshot, 1), std::nullopt);
  // An empty list counts as no filter, just like an unset one or an unknown tab id.
  EXPECT_EQ(related_filter_of_tab(snapshot, 2), std::nullopt);
  EXPECT_EQ(related_filter_of_tab(snapshot, 9), std::nullopt);
  // With no any-column condition the second part is nullopt, not an empty list.
  EXPECT_EQ(related_filter_of_tab(snapshot, 3), (engine::TabFilter{{by_id}, std::nullopt}));
  EXPECT_EQ(related_filter_of_tab(snapshot, 4), (engine::TabFilter{{by_id}, std::vector<engine::Filter>{anywhere}}));
}

}  // namespace
}  // namespace vesk::server
