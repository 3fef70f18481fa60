#pragma once
// The agent tools that work on what the owner already has rather than on a
// database: the connections open to agents, the saved queries, the query
// history, SQL handed over in a new query tab, and further pages of a
// result a run tool kept. Each leaves exactly one activity row and never
// fails otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "engine/agents/agent_connections.h"
#include "engine/agents/agent_session.h"
#include "engine/agents/agent_tool.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

base::Async<AgentToolReply> list_connections_tool(EngineContext engine, AgentSession session);
base::Async<AgentToolReply> get_saved_query_tool(EngineContext engine, AgentSession session,
                                                 agent_tool::GetSavedQuery call);
base::Async<AgentToolReply> list_saved_queries_tool(EngineContext engine, AgentSession session,
                                                    agent_tool::ListSavedQueries call);
base::Async<AgentToolReply> save_query_tool(EngineContext engine, AgentSession session, agent_tool::SaveQuery call);
base::Async<AgentToolReply> open_in_vesk_tool(EngineContext engine, AgentSession session,
                                              agent_tool::OpenInVesk call);
base::Async<AgentToolReply> search_history_tool(EngineContext engine, AgentSession session,
                                                agent_tool::SearchHistory call);
base::Async<AgentToolReply> fetch_rows_tool(EngineContext engine, AgentSession session, agent_tool::FetchRows call);

// The text unchanged when it has at most `n` characters; else its first
// `n`, a line feed and "... cut at {n} characters".
std::string cut_to_chars(std::string_view text, std::size_t n);

// Nothing when no database was named or the named one is in use; else the
// refusal that asks the owner to switch.
std::optional<std::string> require_open_database(const EngineState& engine, std::string_view tool,
                                                 const AgentConnection& connection,
                                                 const std::optional<std::string>& named);

// "2023-11-14 22:13 UTC".
std::string history_time_text(std::int64_t ran_at_ms);

}  // namespace vesk::engine
