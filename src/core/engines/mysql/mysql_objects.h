#pragma once

#include "base/async/async.h"
#include "core/catalog/object_list.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class MySqlEngine;

// Views, sequences, triggers and routines of every non-system database with
// their definitions (an object whose definition cannot be read is listed
// among the failures instead) and the references their texts make.
base::Async<Result<ObjectList>> load_mysql_objects(MySqlEngine& engine);

}  // namespace vesk::core
