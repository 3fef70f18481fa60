/*
 * Answers every request with the same error, ignoring the arguments; co_return makes this a
 * coroutine, so the failure arrives through the Async result.
 */
#include "engine/tables/worker_structure_stand_in.h"

namespace vesk::engine {

base::Async<core::Result<core::TableStructure>> fetch_structure_from_worker(EngineContext, std::uint64_t, std::string,
                                                                            std::string) {
  co_return std::unexpected(core::VeskError::other("The detailed structure is not available in this build"));
}

}  // namespace vesk::engine
