/*
 * Builds an engine query from the front end's, with one helper for a sort and one for a list of
 * filters, the latter serving both the plain filters and each any-of group.
 */
#include "server/dispatch/query_from_dto_stand_in.h"

namespace vesk::server {

namespace {

std::vector<core::FilterCondition> conditions_of(const std::vector<params::FilterDto>& filters) {
  std::vector<core::FilterCondition> conditions;
  conditions.reserve(filters.size());
  for (const params::FilterDto& filter : filters) conditions.push_back({filter.column.view(), filter.value.view(), filter.op});
  return conditions;
}

core::TableSort sort_of(const params::SortDto& sort) { return {sort.column.str(), sort.dir == params::SortDir::Desc}; }

}  // namespace

engine::GridQuery query_from_dto(const params::QueryDto& query) {
  engine::GridQuery out;
  if (query.sort) out.sort = sort_of(*query.sort);
  if (query.then_by) {
    // Order is kept, since the position of a further sort decides its rank.
    for (const params::SortDto& sort : *query.then_by) out.then_by.push_back(sort_of(sort));
  }
  if (query.filters) out.filters = conditions_of(*query.filters);
  // Groups are not merged: two groups of one filter become two entries, not one entry of two.
  if (query.any_of) {
    for (const auto& group : *query.any_of) out.any_of.push_back(conditions_of(group));
  }
  return out;
}

}  // namespace vesk::server
