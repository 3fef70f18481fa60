#pragma once
// The results of agent runs, kept in a queue of their own so an agent can
// fetch them again by id ("r1", "r2", …) after its tab has run on. The last
// 50 stay; each entry holds its run alive.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/runs/run_record.h"

namespace vesk::engine {

struct KeptResult {
  std::string result_id;
  std::string connection_key;
  // The agent session that entered it; only that session finds it.
  std::string agent_session;
  SharedRun run;
  std::uint64_t result_index = 0;
  // The agent session has ended.
  bool ended = false;
};

struct KeptResults {
  static constexpr std::size_t capacity = 50;

  // Guards the queue and the counter together.
  std::mutex mutex;
  std::deque<KeptResult> queue;
  std::uint64_t next_result_number = 0;
};

// Appends a result and gives its id; the oldest entries go while more than
// 50 are kept. Mutex held by the caller.
std::string enter_kept_result(KeptResults& kept, std::string connection_key, std::string agent_session, SharedRun run,
                              std::uint64_t result_index);

struct KeptLookup {
  SharedRun run;
  std::uint64_t result_index = 0;
  std::string connection_key;
};

// The first entry whose id equals `result_id` byte for byte. An agent asks
// with its session id and finds only its own entries; the owner asks with
// none. Mutex held by the caller.
std::optional<KeptLookup> find_kept_result(const KeptResults& kept, std::string_view result_id,
                                           std::optional<std::string_view> asking_session);

// Marks every entry of the agent session as ended. Takes the mutex.
void end_kept_results_of(KeptResults& kept, std::string_view agent_session);

}  // namespace vesk::engine
