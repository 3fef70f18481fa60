/*
 * Checks how query_from_dto turns the request's optional lists, sort and filters into the engine's
 * grid query. An empty request must give a default query, and a filled one must keep its order
 * throughout, since later sorts break ties of earlier ones.
 */
#include "server/dispatch/query_from_dto.h"

#include <gtest/gtest.h>

namespace vesk::server {
namespace {

params::FilterDto filter(const char* column, core::FilterOp op, const char* value) {
  return {params::Text(column), op, params::Text(value)};
}

TEST(QueryFromDto, LeftOutListsBecomeEmptyAndNothingIsSorted) {
  const engine::GridQuery query = query_from_dto(params::QueryDto{});
  // Comparing with a default query covers all the members that its equality looks at, not just the
  // lists.
  EXPECT_EQ(query, engine::GridQuery{});
  EXPECT_FALSE(query.has_filter());
}

TEST(QueryFromDto, KeepsEveryConditionGroupAndSortInOrder) {
  params::QueryDto dto;
  dto.sort = params::SortDto{params::Text("name"), params::SortDir::Desc};
  dto.then_by = std::vector<params::SortDto>{{params::Text("id"), params::SortDir::Asc},
                                             {params::Text("age"), params::SortDir::Desc}};
  dto.filters = std::vector<params::FilterDto>{filter("b", core::FilterOp::Is, "2"),
                                               filter("a", core::FilterOp::Contains, "")};
  // The second group is empty on purpose: it must survive as an empty group, not be dropped.
  dto.any_of = std::vector<std::vector<params::FilterDto>>{{filter("x", core::FilterOp::Is, "1")}, {}};

  const engine::GridQuery query = query_from_dto(dto);
  ASSERT_TRUE(query.sort);
  // The direction becomes a flag that is true for descending, so Desc gives true and Asc gives
  // false.
  EXPECT_EQ(*query.sort, (core::TableSort{"name", true}));
  EXPECT_EQ(query.then_by, (std::vector<core::TableSort>{{"id", false}, {"age", true}}));
  // The engine's condition puts the value before the operator, while the request has the operator
  // second. The empty value of "a" is kept as well.
  EXPECT_EQ(query.filters, (std::vector<core::FilterCondition>{{"b", "2", core::FilterOp::Is},
                                                               {"a", "", core::FilterOp::Contains}}));
  ASSERT_EQ(query.any_of.size(), 2u);
  EXPECT_EQ(query.any_of[0], (std::vector<core::FilterCondition>{{"x", "1", core::FilterOp::Is}}));
  EXPECT_TRUE(query.any_of[1].empty());
}

}  // namespace
}  // namespace vesk::server
