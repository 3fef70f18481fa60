#pragma once  // Notes on this area: docs/engine/agents.md
// The three tools that send SQL to a database: run_query (reads), run_write
// (writes and schema changes) and explain_query (a plan; nothing runs).
// From the call to the reply: the target and the activity row, what the SQL
// does, the access decision, the owner's approval when one is needed, one
// call at a time per agent session and connection, the run or plan, and a
// reply within the connection's character cap.

#include <cstdint>
#include <string>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "engine/agents/agent_session.h"
#include "engine/runs/run_record.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

enum class SqlToolMode : std::uint8_t { Query, Write, Explain };

// The longest an agent's statement runs, as long as a pool connection's may;
// the owner's query time-out ends it sooner when it is shorter.
inline constexpr std::uint32_t agent_statement_secs = 300;

// "run_query", "run_write", "explain_query".
std::string_view sql_tool_name(SqlToolMode mode);

// Orders one agent session's calls on one connection, first come first
// served, and names the SQL session they run on for the hold's lifetime.
struct RunHold {
  explicit RunHold(std::uint64_t number) : sql_session(number) {}
  base::AsyncMutex lock;
  const std::uint64_t sql_session;
};

// Never fails: every refusal and error is a reply with `is_error` set.
// `started` is told once, when a write-like run has started.
base::Async<AgentToolReply> run_agent_sql(EngineContext engine, AgentSession session, SqlToolMode mode,
                                          std::string connection, std::string sql, std::string reason,
                                          WriteStartedNotice started);

base::Async<AgentToolReply> run_agent_sql_without_host(EngineContext engine, AgentSession session, SqlToolMode mode,
                                                       std::string connection, std::string sql, std::string reason);

// Gives a one-off write session up once its run has ended.
base::Async<void> close_write_session_after_run(EngineContext engine, std::string session_id,
                                                std::uint64_t sql_session, SharedRun run);

// Waits until the run has ended.
base::Async<void> wait_run_ended(SharedRun run);

}  // namespace vesk::engine
