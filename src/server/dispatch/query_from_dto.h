#pragma once
// The one conversion of a table query as the front end sends it into the
// engine's filter-and-sort query: field by field and in order, a list the
// front end leaves out becoming an empty one. Every method that takes a
// query uses it, so a filtered export, a grid and a tab's related filter
// read the same conditions the same way.

#include "engine/tables/grid_query.h"
#include "server/params/query_dto.h"

namespace vesk::server {

engine::GridQuery query_from_dto(const params::QueryDto& query);

}  // namespace vesk::server
