#pragma once
// STAND-IN for the shared conversion of a front-end table query into the
// engine's query record, until the administration methods land it: field
// by field and in order, absent lists empty.

#include "engine/tables/grid_query.h"
#include "server/params/query_dto.h"

namespace vesk::server {

engine::GridQuery query_from_dto(const params::QueryDto& query);

}  // namespace vesk::server
