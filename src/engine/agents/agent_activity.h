#pragma once
// The agent activity record: one row of `agent_activity` per tool call,
// started when the call begins and finished once through its handle. The
// owner sees the rows change live through the hub's events. Nothing here
// fails towards the call: a row that cannot be written leaves one
// "vesk: could not …" line on standard error. Every function blocks on the
// store; async callers run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/agents/agent_session.h"
#include "engine/connections/environment.h"
#include "engine/state/engine_state.h"
#include "engine/store/agent_rows.h"

namespace vesk::engine {

class Store;
struct AgentHub;

// The connection a row names: none, the agent's text when it resolved to
// nothing, or a resolved connection with its current environment and
// database.
struct ActivityTarget {
  std::string connection_id;
  std::string connection_name;
  Environment env = Environment::Dev;
  std::optional<std::string> database;

  static ActivityTarget none() { return {}; }
  static ActivityTarget unresolved(std::string text) { return {{}, std::move(text), Environment::Dev, {}}; }
};

struct ActivityDetails {
  std::optional<std::uint64_t> ms;  // the handle's elapsed time when absent
  std::uint64_t rows = 0;
  std::optional<std::int64_t> history_id;
  std::optional<std::string> result_id;
};

// Held by one call while it runs. Dropped unfinished, it finishes the row
// as "closed" with rows 0.
class ActivityHandle {
 public:
  ActivityHandle(EngineContext engine, std::int64_t id);
  ActivityHandle(ActivityHandle&& other) noexcept;
  // The handle replaced is dropped first.
  ActivityHandle& operator=(ActivityHandle&& other) noexcept;
  ActivityHandle(const ActivityHandle&) = delete;
  ActivityHandle& operator=(const ActivityHandle&) = delete;
  ~ActivityHandle();

  std::int64_t id() const { return id_; }
  bool done() const { return done_; }
  // Set once the call's statement has been handed to the database.
  void mark_statement_started() { statement_started_ = true; }

  // Whole milliseconds since the row was written, on the monotonic clock.
  std::uint64_t elapsed_ms() const;

  // At most once; later calls do nothing.
  void finish(std::string_view outcome, std::string_view words, const ActivityDetails& details);
  // Finishes with the outcome ("failed" or "denied"), the text as words and
  // rows 0; the reply carries the text as an error.
  AgentToolReply fail(std::string_view outcome, std::string text);

 private:
  void close_unfinished() noexcept;

  EngineContext engine_;
  std::int64_t id_ = 0;
  std::chrono::steady_clock::time_point started_;
  bool done_ = false;
  bool statement_started_ = false;
};

// Writes the row (secrets masked in the SQL, the reason and the words),
// trims the table (the newest 1,000 rows, and past them writes, approvals
// and refusals of the last 30 days up to 20,000) and announces it; a storage failure gives a
// handle with id 0.
ActivityHandle start_agent_activity(const EngineContext& engine, const AgentSession& session, std::string_view tool,
                                    const ActivityTarget& target, std::string_view reason, std::string_view sql,
                                    std::string_view first_outcome);

AgentToolReply fail_agent_activity(ActivityHandle& handle, std::string_view outcome, std::string text);

// Settles a waiting approval ("closed" cancels it, "timed_out" times it
// out), then updates and announces the row. Id 0 or a trimmed row: nothing.
void finish_agent_activity(Store& store, AgentHub& hub, std::int64_t id, std::string_view outcome,
                           std::string_view words, std::uint64_t rows, std::uint64_t ms,
                           std::optional<std::int64_t> history_id, const std::optional<std::string>& result_id);

void record_activity_decision(Store& store, AgentHub& hub, std::int64_t id, std::string_view approval);

// By its id, wherever the trim left it.
std::optional<AgentActivityEntry> find_agent_activity(Store& store, std::int64_t id);

std::int64_t now_unix_ms();

// The row kept when more rows would be kept than this.
inline constexpr std::int64_t kept_activity_rows = 1000;
// The trim runs once the record holds this many rows past what it keeps
// (`kept_activity_rows` newest and `kept_agent_write_rows` writes,
// approvals and refusals), so its cost spreads over that many calls
// instead of falling on each.
inline constexpr std::int64_t activity_trim_slack = 1000;

}  // namespace vesk::engine
