#include "engine/runs/kept_results.h"

#include <utility>

namespace vesk::engine {

std::string enter_kept_result(KeptResults& kept, std::string connection_key, std::string agent_session, SharedRun run,
                              std::uint64_t result_index) {
  ++kept.next_result_number;
  std::string id = "r" + std::to_string(kept.next_result_number);
  kept.queue.push_back(KeptResult{.result_id = id,
                                  .connection_key = std::move(connection_key),
                                  .agent_session = std::move(agent_session),
                                  .run = std::move(run),
                                  .result_index = result_index});
  while (kept.queue.size() > KeptResults::capacity) kept.queue.pop_front();
  return id;
}

std::optional<KeptLookup> find_kept_result(const KeptResults& kept, std::string_view result_id,
                                           std::optional<std::string_view> asking_session) {
  for (const KeptResult& entry : kept.queue) {
    if (entry.result_id != result_id) continue;
    if (asking_session && entry.agent_session != *asking_session) return std::nullopt;
    return KeptLookup{entry.run, entry.result_index, entry.connection_key};
  }
  return std::nullopt;
}

void end_kept_results_of(KeptResults& kept, std::string_view agent_session) {
  std::lock_guard guard(kept.mutex);
  for (KeptResult& entry : kept.queue) {
    if (entry.agent_session == agent_session) entry.ended = true;
  }
}

}  // namespace vesk::engine
