/*
 * Counts refresh calls per engine, keyed by its address, under one process-wide mutex; an engine
 * with no calls reads as 0 and gains no entry.
 */
#include "engine/tables/tab_edit_counts_stand_in.h"

#include <map>
#include <mutex>

namespace vesk::engine {

namespace {

std::mutex calls_mutex;
std::map<const EngineState*, std::uint64_t> calls;

}  // namespace

void refresh_tab_edit_counts(const EngineState& engine) {
  std::lock_guard guard(calls_mutex);
  ++calls[&engine];
}

std::uint64_t tab_edit_count_refreshes(const EngineState& engine) {
  std::lock_guard guard(calls_mutex);
  auto it = calls.find(&engine);
  return it == calls.end() ? 0 : it->second;
}

}  // namespace vesk::engine
