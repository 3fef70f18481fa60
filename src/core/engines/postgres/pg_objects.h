#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/object_list.h"
#include "core/driver/pg_connection.h"
#include "core/driver/pool.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class PgEngine;

struct PgDependencies {
  std::vector<std::string> dependencies;  // what the object refers to
  std::vector<std::string> dependents;    // what refers to it
};

// The server's own descriptions of what one object (catalog name and oid)
// depends on and, unless `with_dependents` is off, of what depends on it.
base::Async<Result<PgDependencies>> load_pg_dependencies(const PgEngine& engine,
                                                         std::string catalog, std::int64_t oid,
                                                         bool with_dependents = true);

// Views, materialized views, functions, procedures, triggers and sequences
// with their definitions and dependencies; an object whose dependencies
// cannot be read is listed among the failures instead.
base::Async<Result<ObjectList>> load_pg_objects(const PgEngine& engine);

// The list's statements (views, routines, triggers, sequences), in the
// order it runs them. An object dropped after a statement's snapshot reads
// with a NULL "definition" (sequences: as the snapshot has it) and never
// fails the statement.
std::vector<std::string_view> pg_object_list_statements();

}  // namespace vesk::core
