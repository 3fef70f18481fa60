/*
 * Answers each database listing with a fixed error, without using the engine.
 */
#include "core/bridge/database_list_stand_in.h"

namespace vesk::core {

base::Async<Result<std::vector<DatabaseEntry>>> database_list(EngineHandle) {
  co_return fail(VeskError::other("Listing databases is not available yet"));
}

}  // namespace vesk::core
