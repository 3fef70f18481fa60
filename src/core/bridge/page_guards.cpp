/*
 * Keeps, for each page key in the state, the newest sequence, the request ids still wanted and a
 * gate, with the map behind `pages_mutex`. A guarded fetch checks its guard, waits at the gate,
 * checks again and then reads, so a read replaced while queued costs no query. The mutex is never
 * held across an await.
 */
#include "core/bridge/page_guards.h"

namespace vesk::core {

namespace {

// Reads of one key that may run at the same time; a third waits at the gate.
constexpr std::size_t reads_per_page_key = 2;

VeskError skipped() { return VeskError(ErrorKind::Skipped, "Skipped"); }

}  // namespace

void set_page_requests(BridgeState& state, std::uint64_t page_key, std::uint64_t sequence,
                       std::vector<std::uint64_t> request_ids) {
  std::lock_guard lock(state.pages_mutex);
  auto [entry, added] = state.pages.try_emplace(page_key);
  if (added) {
    entry->second.sequence = sequence;
    entry->second.gate = std::make_shared<base::Semaphore>(reads_per_page_key);
  }
  // With 5 stored, a call with 4 changes nothing, while another with 5 replaces the ids.
  if (sequence < entry->second.sequence) return;
  entry->second.sequence = sequence;
  entry->second.request_ids = std::set<std::uint64_t>(request_ids.begin(), request_ids.end());
}

void forget_page_key(BridgeState& state, std::uint64_t page_key) {
  // Declared outside the locked block so that the gate is closed only after the mutex is released.
  std::shared_ptr<base::Semaphore> gate;
  {
    std::lock_guard lock(state.pages_mutex);
    auto found = state.pages.find(page_key);
    if (found == state.pages.end()) return;
    gate = std::move(found->second.gate);
    state.pages.erase(found);
  }
  gate->close();
}

bool is_current_page_request(BridgeState& state, std::uint64_t page_key, std::uint64_t sequence,
                             std::uint64_t request_id) {
  std::lock_guard lock(state.pages_mutex);
  auto found = state.pages.find(page_key);
  return found != state.pages.end() && found->second.sequence == sequence &&
         found->second.request_ids.contains(request_id);
}

std::shared_ptr<base::Semaphore> page_gate(BridgeState& state, std::uint64_t page_key) {
  std::lock_guard lock(state.pages_mutex);
  auto found = state.pages.find(page_key);
  if (found == state.pages.end()) return nullptr;
  return found->second.gate;
}

base::Async<Result<TablePage>> fetch_guarded_page(BridgeState& state, EngineHandle engine,
                                                  requests::FetchTablePage request) {
  // The caller must have set the guard: it is read without a check.
  const PageGuard guard = *request.guard;
  if (!is_current_page_request(state, guard.page_key, guard.sequence, guard.request_id)) co_return fail(skipped());
  std::shared_ptr<base::Semaphore> gate = page_gate(state, guard.page_key);
  if (!gate) co_return fail(skipped());
  // The permit lives until this coroutine ends, so it covers the fetch below; none is given once
  // `forget_page_key` has closed the gate.
  std::optional<base::SemaphorePermit> permit = co_await gate->acquire();
  if (!permit) co_return fail(skipped());
  // A newer page may have been asked for while this read waited its turn.
  if (!is_current_page_request(state, guard.page_key, guard.sequence, guard.request_id)) co_return fail(skipped());
  co_return co_await engine->fetch_page(std::move(request.table), std::move(request.columns), request.page);
}

}  // namespace vesk::core
