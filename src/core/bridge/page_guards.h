#pragma once
// The page-request registry: which page reads of a grid are still wanted,
// so that a newer page makes older reads pointless before they touch the
// database.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/async/async.h"
#include "base/async/semaphore.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/core_request.h"

namespace vesk::core {

// Makes `request_ids` the wanted reads of `page_key`, unless `sequence` is
// older than the key's.
void set_page_requests(BridgeState& state, std::uint64_t page_key, std::uint64_t sequence,
                       std::vector<std::uint64_t> request_ids);

// Drops the key and wakes every read waiting on its gate.
void forget_page_key(BridgeState& state, std::uint64_t page_key);

bool is_current_page_request(BridgeState& state, std::uint64_t page_key, std::uint64_t sequence,
                             std::uint64_t request_id);

std::shared_ptr<base::Semaphore> page_gate(BridgeState& state, std::uint64_t page_key);

// Reads the page when its guard is still current, before and after waiting
// for the key's gate; otherwise kind Skipped, "Skipped", with no database work.
base::Async<Result<TablePage>> fetch_guarded_page(BridgeState& state, EngineHandle engine,
                                                  requests::FetchTablePage request);

}  // namespace vesk::core
