/*
 * Copies a query's sort, further sorts, filters and any-of groups into the engine's query, leaving
 * the parts that were not given at their defaults.
 */
#include "server/dispatch/query_from_dto.h"

namespace vesk::server {

namespace {

core::TableSort table_sort(const params::SortDto& sort) {
  // The flag is true for Desc; another direction gives false.
  return {sort.column.str(), sort.dir == params::SortDir::Desc};
}

std::vector<core::FilterCondition> filter_conditions(const std::vector<params::FilterDto>& filters) {
  std::vector<core::FilterCondition> conditions;
  conditions.reserve(filters.size());
  for (const params::FilterDto& filter : filters) {
    conditions.push_back({filter.column.view(), filter.value.view(), filter.op});
  }
  return conditions;
}

}  // namespace

engine::GridQuery query_from_dto(const params::QueryDto& query) {
  engine::GridQuery result;
  if (query.sort) result.sort = table_sort(*query.sort);
  if (query.then_by) {
    result.then_by.reserve(query.then_by->size());
    for (const params::SortDto& sort : *query.then_by) result.then_by.push_back(table_sort(sort));
  }
  if (query.filters) result.filters = filter_conditions(*query.filters);
  if (query.any_of) {
    result.any_of.reserve(query.any_of->size());
    // Each group stays a list of its own, in order, and an empty group is kept: groups of 2 and 0
    // filters give any_of two entries.
    for (const auto& group : *query.any_of) result.any_of.push_back(filter_conditions(group));
  }
  return result;
}

}  // namespace vesk::server
