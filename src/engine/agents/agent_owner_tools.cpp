/*
 * Answers the agent tools that list connections, read, save and open queries, search history and
 * page kept results. A tool opens an activity row, or has resolve_tool_target open one along with
 * the target, does its store work through run_blocking, and then ends the row with settle_failed
 * or settle_ran, which also yield the reply. The activity handle is moved from step to step, so
 * one step at a time owns it. State shared between calls is the queue of kept results and the set
 * of tabs opened by agents, both used under their mutexes.
 */
#include "engine/agents/agent_owner_tools.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/runtime/run_blocking.h"
#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "engine/agents/agent_activity.h"
#include "engine/agents/agent_hand_over.h"
#include "engine/agents/agent_hub.h"
#include "engine/agents/agent_target.h"
#include "engine/agents/database_result_text.h"
#include "engine/agents/history_search.h"
#include "engine/connections/connection_keys.h"
#include "engine/runs/count_text.h"
#include "engine/runs/history_masking.h"
#include "engine/runs/kept_results.h"
#include "engine/runs/save_named_query.h"
#include "engine/shell/open_tab_by_kind.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"

namespace vesk::engine {

namespace {

constexpr std::string_view app_open_line = "VESK is open.";
constexpr std::string_view app_closed_line =
    "VESK is closed. Reads run here; the MCP server opens VESK automatically for SQL that needs approval.";
constexpr std::string_view approval_suffix = " (queries need approval in VESK)";
constexpr std::string_view no_connections_line =
    "No connections are available to agents. The owner turns them on in VESK's settings.";
constexpr std::string_view label_note =
    "A label is the database in use. To use another database on a server connection, name it as "
    "connection/database, like \"shop/billing\".";
constexpr std::string_view no_such_query = "There is no saved query with that id.";
constexpr std::string_view no_saved_queries = "There are no saved queries.";
constexpr std::string_view result_gone = "That result is no longer kept. Run the query again.";
constexpr std::string_view keeping_limit =
    "VESK holds the first 10,000 rows of a result. Narrow the query with WHERE, or page it with ORDER BY and "
    "LIMIT/OFFSET.";
// Used twice: as the number of entries asked of the store, and to tell from a full window that the
// reply must mention its limit. Both uses have to stay on the same number.
constexpr std::uint64_t history_window = 500;
// Counted in code points by cut_to_chars, and applied to one entry's SQL, not to the whole reply.
constexpr std::size_t history_sql_chars = 2000;

using Resolved = TargetWithActivity<ResolvedTarget>;

// Wording shown to agents, which differs from the stored texts of agent_level_text: "read + write"
// here is "read_write" there. "off" comes out only for a value outside the enum.
std::string_view level_label(AgentLevel level) {
  switch (level) {
    case AgentLevel::ApproveEverything:
      return "approve everything";
    case AgentLevel::ReadOnly:
      return "read only";
    case AgentLevel::ReadApproveWrites:
      return "read + approve writes";
    case AgentLevel::ReadWrite:
      return "read + write";
  }
  return "off";
}

std::string_view engine_label(core::EngineKind kind) {
  switch (kind) {
    case core::EngineKind::MySql:
      return "MySQL";
    case core::EngineKind::Sqlite:
      return "SQLite";
    default:
      return "PostgreSQL";
  }
}

// Opens the activity row on the blocking pool. The arguments are taken by value and moved into the
// closure, so the work there doesn't lean on the caller's variables.
base::Async<ActivityHandle> open_row(EngineContext engine, AgentSession session, std::string tool,
                                     ActivityTarget target, std::string sql) {
  auto begin = [engine = std::move(engine), session = std::move(session), tool = std::move(tool),
                target = std::move(target), sql = std::move(sql)] {
    return start_agent_activity(engine, session, tool, target, "", sql, "ran");
  };
  co_return co_await base::run_blocking(std::move(begin));
}

// Ends the row with a failure and returns the reply that fail_agent_activity builds. It consumes
// the handle, so a caller must return straight after it. The closure is mutable because the text
// is moved out of it.
base::Async<AgentToolReply> settle_failed(ActivityHandle activity, std::string outcome, std::string text) {
  auto finish = [activity = std::move(activity), outcome = std::move(outcome), text = std::move(text)]() mutable {
    return fail_agent_activity(activity, outcome, std::move(text));
  };
  co_return co_await base::run_blocking(std::move(finish));
}

// Ends the row as run and only then hands back the reply, with its error flag false. The text
// stays in this coroutine while the closure takes the handle and the details. The row count is
// whatever the tool counts as its result: connections listed, queries found, or 0 for a tab that
// ran nothing.
base::Async<AgentToolReply> settle_ran(ActivityHandle activity, std::string text, std::uint64_t rows,
                                       std::optional<std::string> result_id = std::nullopt) {
  auto finish = [activity = std::move(activity), rows, result_id = std::move(result_id)]() mutable {
    activity.finish("ran", "", ActivityDetails{.rows = rows, .result_id = std::move(result_id)});
  };
  co_await base::run_blocking(std::move(finish));
  co_return AgentToolReply{std::move(text), false};
}

base::Async<core::Result<std::vector<AgentConnection>>> read_agent_connections(EngineContext engine,
                                                                               bool app_closed) {
  auto read = [engine = std::move(engine), app_closed] { return list_agent_connections(*engine, app_closed); };
  co_return co_await base::run_blocking(std::move(read));
}

// Takes a pointer to a Store method without arguments, so that such a read can be moved to the
// blocking pool without a wrapper of its own; T follows from the method's result type.
template <class T>
base::Async<StoreResult<T>> read_store(EngineContext engine, StoreResult<T> (Store::*read)()) {
  auto call = [engine = std::move(engine), read] { return ((*engine->store).*read)(); };
  co_return co_await base::run_blocking(std::move(call));
}

// The listing tools' connections with their opened row, or the settled
// error reply.
struct Scope {
  // Holds exactly one connection when the call named one, otherwise all that
  // list_agent_connections returned, which may be none.
  std::vector<AgentConnection> connections;
  ActivityHandle activity;
};

// Gives the listing tools one way to start, whether or not a connection was named. With a name,
// resolve_tool_target finds the target and supplies the row together. Without one, the row is
// opened first and the connections are read after it, so that a failed read still has a row to be
// recorded on.
base::Async<std::variant<Scope, AgentToolReply>> tool_connection_scope(EngineContext engine, AgentSession session,
                                                                       std::string tool,
                                                                       std::optional<std::string> connection) {
  if (connection) {
    ToolStart start{std::move(tool), std::move(*connection), "", "", "ran"};
    auto resolving = resolve_tool_target(engine, std::move(session), std::move(start));
    auto resolved = co_await std::move(resolving);
    if (auto* text = std::get_if<std::string>(&resolved)) co_return AgentToolReply{std::move(*text), true};
    auto& [target, activity] = std::get<Resolved>(resolved);
    co_return Scope{{std::move(target.connection)}, std::move(activity)};
  }
  // Copied out now because the session is moved into open_row on the next line and must not be
  // read afterwards. The tools below do the same.
  const bool app_closed = session.app_closed;
  auto opening = open_row(engine, std::move(session), std::move(tool), ActivityTarget::none(), "");
  ActivityHandle activity = co_await std::move(opening);
  auto reading = read_agent_connections(engine, app_closed);
  auto listed = co_await std::move(reading);
  if (!listed) co_return co_await settle_failed(std::move(activity), "failed", listed.error().message);
  co_return Scope{std::move(*listed), std::move(activity)};
}

bool in_scope(const std::vector<AgentConnection>& scope, std::string_view connection_id) {
  return std::any_of(scope.begin(), scope.end(),
                     [&](const AgentConnection& connection) { return connection.id == connection_id; });
}

// Builds two parts: a line of facts split by bars, then the SQL on the next line. A change to one
// row reads "1 row changed" and a read of three reads "3 rows". The SQL is printed as the entry
// holds it, so callers must pass entries that have already been through mask_history_secrets.
std::string history_entry_text(const HistoryEntry& entry) {
  std::string who = "you";
  if (entry.source == HistorySource::Agent) {
    // An agent's entry without a client name still says that an agent ran it, so it can't be
    // mistaken for one of the owner's.
    who = entry.agent_client ? "by " + *entry.agent_client : std::string("by an agent");
  }
  const std::string rows = format_thousands(entry.rows) + (entry.rows == 1 ? " row" : " rows");
  const std::string sql = entry.sql.empty() ? std::string("(SQL not kept)") : cut_to_chars(entry.sql, history_sql_chars);
  return fmt::format("#{} {} | {} ({}) | {} | {} | {}{} | {} ms\n{}", entry.id, history_time_text(entry.ran_at),
                     entry.connection_name, environment_display_name(entry.env), who,
                     history_status_text(entry.status), rows, entry.kind == HistoryKind::Change ? " changed" : "",
                     entry.ms, sql);
}

// Sets the flag when the call's frame goes, on every way out.
struct StopOnExit {
  explicit StopOnExit(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  std::shared_ptr<std::atomic<bool>> flag;
  // A copy would set the shared flag when it was destroyed and stop a walk that is still wanted.
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() { flag->store(true); }
};

struct HistorySearch {
  std::uint64_t read = 0;  // entries of the window read
  std::vector<HistoryEntry> matches;
};

// The newest window's entries in scope that hold the search text, newest
// first and at most `limit`; blocks on the store. Only the head of each
// entry is read and searched, and the walk ends early once `stop` is set.
// Secrets are masked before matching, so a search cannot find, by what it
// matches, a secret the agent is never shown.
StoreResult<HistorySearch> search_history_window(const EngineState& engine, const std::atomic<bool>& stop,
                                                 const std::vector<std::string>& scope_ids,
                                                 std::string_view text, std::uint32_t limit) {
  auto history = engine.store->recent_history_heads(history_window, history_searched_bytes);
  if (!history) return std::unexpected(std::move(history.error()));
  HistorySearch out;
  // Counted before entries outside the scope are dropped, because the caller compares it with
  // history_window to learn whether the window was full.
  out.read = history->size();
  // Entries of connections outside the scope go before masking and matching, so neither their text
  // nor their number can reach the reply.
  std::erase_if(*history, [&](const HistoryEntry& entry) {
    return std::find(scope_ids.begin(), scope_ids.end(), entry.connection_id) == scope_ids.end();
  });
  // Leaves before masking with no matches filled in, so unmasked entries are not handed out on
  // this path.
  if (stop.load()) return out;
  mask_history_secrets(engine, *history);
  // The search text is lowered once for the whole walk rather than again for each entry.
  const LinearMatcher matcher(base::to_lower_unicode(text));
  for (HistoryEntry& entry : *history) {
    // Tested before an entry is looked at, so the walk ends as soon as the limit is filled. With a
    // limit of 20, nothing after the twentieth match is examined.
    if (out.matches.size() == limit || stop.load()) break;
    if (history_entry_matches(entry, matcher)) out.matches.push_back(std::move(entry));
  }
  return out;
}

// A hand-over over its bounds: refused before the connection is looked up,
// its row naming the connection as the agent wrote it.
base::Async<AgentToolReply> refuse_hand_over(EngineContext engine, AgentSession session, std::string tool,
                                             std::string connection, std::string sql, std::string text) {
  auto opening =
      open_row(std::move(engine), std::move(session), std::move(tool), ActivityTarget::unresolved(connection), sql);
  ActivityHandle activity = co_await std::move(opening);
  co_return co_await settle_failed(std::move(activity), "failed", std::move(text));
}

// Resolves the target with the call's SQL recorded, then checks the database
// in use; the settled error reply otherwise.
base::Async<std::variant<Resolved, AgentToolReply>> resolve_in_open_database(EngineContext engine,
                                                                             AgentSession session,
                                                                             std::string tool,
                                                                             std::string connection,
                                                                             std::string sql) {
  // The tool name is copied here, not moved, because the database check below still needs it for
  // its refusal text.
  ToolStart start{tool, std::move(connection), "", std::move(sql), "ran"};
  auto resolving = resolve_tool_target(engine, std::move(session), std::move(start));
  auto resolved = co_await std::move(resolving);
  if (auto* text = std::get_if<std::string>(&resolved)) co_return AgentToolReply{std::move(*text), true};
  auto& found = std::get<Resolved>(resolved);
  // The row is already open by now, so a refusal has to settle it instead of just returning the
  // text.
  if (auto refused = require_open_database(*engine, tool, found.target.connection, found.target.database)) {
    co_return co_await settle_failed(std::move(found.activity), "failed", std::move(*refused));
  }
  co_return std::move(found);
}

}  // namespace

std::string cut_to_chars(std::string_view text, std::size_t n) {
  // Works in code points, so a character of several bytes is not split. With n = 5, "abcdefg"
  // becomes "abcde", a line feed and "... cut at 5 characters". The note comes on top of n, so a
  // cut text can be longer than n in total.
  if (base::count_code_points(text) <= n) return std::string(text);
  return fmt::format("{}\n... cut at {} characters", base::first_code_points(text, n), n);
}

// Needed because saving a query and opening a tab pass on only the connection's id. A database
// named by the agent would otherwise be dropped without a word, and the SQL would end up with a
// different one.
std::optional<std::string> require_open_database(const EngineState& engine, std::string_view tool,
                                                 const AgentConnection& connection,
                                                 const std::optional<std::string>& named) {
  if (!named) return std::nullopt;
  const std::optional<std::string> current = connection_current_database(engine, connection.id);
  // Compares two optionals. If no database is in use, current is empty and can't equal a given
  // name, so the call is refused and the text leaves out the parentheses. With "orders" in use and
  // "billing" named, the refusal shows "(orders)" and asks for a switch to "billing".
  if (current == named) return std::nullopt;
  return fmt::format("{} works on the database VESK has open on {}{}. Ask the owner to switch to {} in VESK.", tool,
                     connection.connection.name, current ? " (" + *current + ")" : std::string(), *named);
}

std::string history_time_text(std::int64_t ran_at_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(ran_at_ms)};
  // Rounds down rather than toward zero, so times before 1970 land on the right day: -1 ms gives
  // 1969-12-31 23:59. For 1700000000000 ms the day is 2023-11-14 and the remaining 80000 seconds
  // are 22:13:20, printed as 22:13.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<minutes> time{floor<minutes>(at - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count());
}

// Replies with the app's state first, then one line per connection, then the notes that apply. The
// row counts connections, not lines, so an empty list is recorded as 0 although the reply has two
// lines.
base::Async<AgentToolReply> list_connections_tool(EngineContext engine, AgentSession session) {
  const bool app_closed = session.app_closed;
  auto opening = open_row(engine, std::move(session), "list_connections", ActivityTarget::none(), "");
  ActivityHandle activity = co_await std::move(opening);
  auto reading = read_agent_connections(engine, app_closed);
  auto listed = co_await std::move(reading);
  if (!listed) co_return co_await settle_failed(std::move(activity), "failed", listed.error().message);

  std::vector<std::string> lines{std::string(app_closed ? app_closed_line : app_open_line)};
  bool server = false;
  for (const AgentConnection& connection : *listed) {
    std::string line = fmt::format("{} | id: {} | engine: {} | level: {}", connection_title(connection),
                                   connection.id, engine_label(connection.connection.engine),
                                   level_label(connection.level));
    // This access value arises only for the approve-everything level with the app closed, so the
    // suffix is not seen while the app is open.
    if (connection.access == AgentAccess::ApproveEverythingClosed) line += approval_suffix;
    lines.push_back(std::move(line));
    // One connection that isn't SQLite is enough to add the note on naming a database, which
    // speaks of server connections only.
    server = server || connection.connection.engine != core::EngineKind::Sqlite;
  }
  if (listed->empty()) lines.emplace_back(no_connections_line);
  if (server) lines.emplace_back(label_note);
  co_return co_await settle_ran(std::move(activity), fmt::format("{}", fmt::join(lines, "\n")), listed->size());
}

base::Async<AgentToolReply> get_saved_query_tool(EngineContext engine, AgentSession session,
                                                 agent_tool::GetSavedQuery call) {
  const bool app_closed = session.app_closed;
  auto opening = open_row(engine, std::move(session), "get_saved_query", ActivityTarget::none(), "");
  ActivityHandle activity = co_await std::move(opening);
  auto reading = read_agent_connections(engine, app_closed);
  auto listed = co_await std::move(reading);
  if (!listed) co_return co_await settle_failed(std::move(activity), "failed", listed.error().message);
  auto querying = read_store(engine, &Store::list_saved_queries);
  auto queries = co_await std::move(querying);
  if (!queries) co_return co_await settle_failed(std::move(activity), "failed", store_error_text(queries.error()));

  // Looks for the id among all saved queries first and checks afterwards that its connection is
  // open to agents.
  auto query = std::find_if(queries->begin(), queries->end(), [&](const SavedQuery& q) { return q.id == call.id; });
  const AgentConnection* connection = nullptr;
  if (query != queries->end()) {
    for (const AgentConnection& candidate : *listed) {
      if (candidate.id == query->connection_id) connection = &candidate;
    }
  }
  // An unknown id and a query on a connection closed to agents get the same answer, so the reply
  // doesn't reveal that the second one exists.
  if (!connection) co_return co_await settle_failed(std::move(activity), "failed", std::string(no_such_query));

  std::vector<std::string> lines{query->title, fmt::format("Connection: {} ({})", query->connection_name,
                                                           environment_display_name(query->env))};
  if (query->author) lines.push_back("Saved by: " + *query->author);
  if (!query->note.empty()) lines.push_back("Note: " + query->note);
  lines.emplace_back();
  // Only the SQL is held to the connection's character cap; the title, author and note above it
  // are not counted.
  lines.push_back(cut_to_chars(query->sql, connection->char_cap));
  co_return co_await settle_ran(std::move(activity), fmt::format("{}", fmt::join(lines, "\n")), 1);
}

base::Async<AgentToolReply> list_saved_queries_tool(EngineContext engine, AgentSession session,
                                                    agent_tool::ListSavedQueries call) {
  auto scoping = tool_connection_scope(engine, std::move(session), "list_saved_queries", std::move(call.connection));
  auto scoped = co_await std::move(scoping);
  // This reply comes with its row already dealt with, so it is passed on as it is.
  if (auto* reply = std::get_if<AgentToolReply>(&scoped)) co_return std::move(*reply);
  auto& [scope, activity] = std::get<Scope>(scoped);
  auto querying = read_store(engine, &Store::list_saved_queries);
  auto queries = co_await std::move(querying);
  if (!queries) co_return co_await settle_failed(std::move(activity), "failed", store_error_text(queries.error()));

  std::vector<std::string> lines;
  for (const SavedQuery& query : *queries) {
    // Queries outside the scope are skipped silently. If nothing is left, the reply is the same as
    // for a store without saved queries, and the row still ends as run, with 0 rows.
    if (!in_scope(scope, query.connection_id)) continue;
    std::string line = fmt::format("{} | id: {} | {} ({})", query.title, query.id, query.connection_name,
                                   environment_display_name(query.env));
    if (query.author) line += " | saved by " + *query.author;
    lines.push_back(std::move(line));
  }
  if (lines.empty()) co_return co_await settle_ran(std::move(activity), std::string(no_saved_queries), 0);
  const std::uint64_t count = lines.size();
  co_return co_await settle_ran(std::move(activity), fmt::format("{}", fmt::join(lines, "\n")), count);
}

base::Async<AgentToolReply> save_query_tool(EngineContext engine, AgentSession session, agent_tool::SaveQuery call) {
  // Taken before the session is moved away. A client name that is empty or only white space
  // becomes "An agent", and the same text goes into the saved query and the reply.
  std::string author(base::trim_white_space(session.client));
  if (author.empty()) author = "An agent";
  // Checked before the connection is resolved, so SQL, a title or a note over the bounds costs no
  // lookup.
  if (auto refused = handed_text_refusal(call.sql, call.title, call.note)) {
    co_return co_await refuse_hand_over(engine, std::move(session), "save_query", call.connection, call.sql,
                                        std::move(*refused));
  }
  auto resolving = resolve_in_open_database(engine, std::move(session), "save_query", call.connection, call.sql);
  auto resolved = co_await std::move(resolving);
  if (auto* reply = std::get_if<AgentToolReply>(&resolved)) co_return std::move(*reply);
  auto& [target, activity] = std::get<Resolved>(resolved);

  using Saved = std::variant<SavedQuery, std::string>;
  // Has three outcomes: an error when the store work fails, a text when the save is refused, and
  // the saved query. The call and the author are copied in because the author is needed again for
  // the reply.
  auto save = [engine, id = target.connection.id, call, author]() -> core::Result<Saved> {
    const std::string note = call.note.value_or("");
    // The total check gets the bytes this save would add: SQL of 1000 bytes, a title of 20 and no
    // note make 1020. The result is nested, with the outer layer telling whether the check itself
    // worked and the inner one holding a refusal, if there is one. It must come before
    // save_named_query, or the query would be stored before the limit was looked at.
    auto full = saved_total_refusal(*engine, call.sql.size() + call.title.size() + note.size());
    if (!full) return std::unexpected(std::move(full.error()));
    if (*full) return Saved{std::move(**full)};
    auto saved = save_named_query(*engine, std::nullopt, id, call.title, note, call.sql, author);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return Saved{std::move(*saved)};
  };
  auto outcome = co_await base::run_blocking(std::move(save));
  if (!outcome) co_return co_await settle_failed(std::move(activity), "failed", outcome.error().message);
  if (auto* refused = std::get_if<std::string>(&*outcome)) {
    co_return co_await settle_failed(std::move(activity), "failed", std::move(*refused));
  }
  const SavedQuery* saved = &std::get<SavedQuery>(*outcome);
  std::string text = fmt::format(
      "Saved \"{}\" for {} as {}. The owner finds it with the saved queries, labeled as written by {}.", saved->title,
      connection_title(target.connection), saved->id, author);
  co_return co_await settle_ran(std::move(activity), std::move(text), 1);
}

// Puts the SQL in a new query tab for the owner and runs nothing, which is why the row is settled
// with 0 rows. Size and database are checked in the same order as in save_query_tool.
base::Async<AgentToolReply> open_in_vesk_tool(EngineContext engine, AgentSession session,
                                              agent_tool::OpenInVesk call) {
  if (auto refused = handed_text_refusal(call.sql, std::nullopt, std::nullopt)) {
    co_return co_await refuse_hand_over(engine, std::move(session), "open_in_vesk", call.connection, call.sql,
                                        std::move(*refused));
  }
  auto resolving = resolve_in_open_database(engine, std::move(session), "open_in_vesk", call.connection, call.sql);
  auto resolved = co_await std::move(resolving);
  if (auto* reply = std::get_if<AgentToolReply>(&resolved)) co_return std::move(*reply);
  auto& [target, activity] = std::get<Resolved>(resolved);

  auto open = [engine, id = target.connection.id, sql = call.sql]() -> core::Result<std::string> {
    AgentHub& hub = *engine->agents;
    // Held from the count check until the new tab is in the set. Otherwise two calls at once could
    // both pass on the same count and together go over the limit. The lock sits inside the
    // blocking closure, so it isn't held across a suspension.
    std::lock_guard tabs_guard(hub.tab_mutex);
    if (auto many = agent_tab_count_refusal(*engine, hub.opened_tabs)) {
      // Refusals are wrapped as errors so that the caller has one failure path for them and for a
      // failed open_tab.
      return std::unexpected(core::VeskError::other(*many));
    }
    if (auto full = tab_total_refusal(*engine, sql.size())) return std::unexpected(core::VeskError::other(*full));
    auto opened = open_tab(engine, id, NewTabDto{new_tab::Query{sql}});
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Remembers the tab as opened by an agent; the count check above reads this set on the next
    // call.
    hub.opened_tabs.insert(opened->id);
    // The tab was requested with SQL alone, so its title has to be looked up by id in the
    // workspace that came back. If the id isn't listed there, the title is empty and the call
    // still succeeds.
    for (const TabDto& tab : opened->workspace.tabs) {
      if (tab.id == opened->id) return tab.title;
    }
    return std::string();
  };
  auto title = co_await base::run_blocking(std::move(open));
  if (!title) co_return co_await settle_failed(std::move(activity), "failed", title.error().message);
  std::string text =
      fmt::format("Opened \"{}\" in VESK on {}. Nothing ran.", *title, connection_title(target.connection));
  co_return co_await settle_ran(std::move(activity), std::move(text), 0);
}

base::Async<AgentToolReply> search_history_tool(EngineContext engine, AgentSession session,
                                                agent_tool::SearchHistory call) {
  auto scoping = tool_connection_scope(engine, std::move(session), "search_history", std::move(call.connection));
  auto scoped = co_await std::move(scoping);
  if (auto* reply = std::get_if<AgentToolReply>(&scoped)) co_return std::move(*reply);
  auto& [scope, activity] = std::get<Scope>(scoped);
  // Measured in bytes, and only after the scope is known, so that the refusal is settled on a row
  // that is already open.
  if (call.text && call.text->size() > max_history_search_bytes) {
    co_return co_await settle_failed(
        std::move(activity), "failed",
        fmt::format("The search text is over the {}-byte limit. Search for a shorter phrase.",
                    format_thousands(max_history_search_bytes)));
  }

  // A missing limit becomes 20, 0 becomes 1 and 500 becomes 100.
  const std::uint32_t limit = std::clamp<std::uint32_t>(call.limit.value_or(20), 1, 100);
  std::vector<std::string> scope_ids;
  for (const AgentConnection& connection : scope) scope_ids.push_back(connection.id);
  // The walk runs on the blocking pool; when this call is dropped (the
  // agent cancelled or went away) the flag stops it at the next entry.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The closure holds its own share of the flag, so the flag outlives this frame if the walk is
  // still running when the call is dropped. After a normal end, setting it has no effect, as the
  // walk has already returned.
  const StopOnExit stopper{stop};
  auto walk = [engine, stop, scope_ids = std::move(scope_ids), text = call.text.value_or(""), limit] {
    return search_history_window(*engine, *stop, scope_ids, text, limit);
  };
  auto searched = co_await base::run_blocking(std::move(walk));
  if (!searched) co_return co_await settle_failed(std::move(activity), "failed", store_error_text(searched.error()));
  const std::string window =
      searched->read == history_window
          ? fmt::format("\n\nSearched the newest {} history entries only.", history_window)
          : std::string();
  const std::vector<HistoryEntry>& found = searched->matches;
  std::vector<const HistoryEntry*> matches;
  for (const HistoryEntry& entry : found) matches.push_back(&entry);
  if (matches.empty()) co_return co_await settle_ran(std::move(activity), "No history matches." + window, 0);

  // With one connection, the budget is its character cap less 160; the test against 160 keeps the
  // unsigned subtraction from wrapping. A cap of 1000 leaves 840 and a cap of 100 leaves 0. Any
  // other scope size gets the fixed figure, so front() is not called on an empty scope. The cut
  // notice and the window note are not counted in used; together they take at most 135 characters,
  // which fits in the 160 held back.
  const std::size_t budget =
      scope.size() == 1 ? (scope.front().char_cap >= 160 ? scope.front().char_cap - 160 : 0) : 39840;
  std::vector<std::string> pieces;
  std::size_t used = 0;
  bool cut = false;
  for (const HistoryEntry* entry : matches) {
    std::string piece = history_entry_text(*entry);
    // The 2 stands for the blank line that joins two entries.
    const std::size_t cost = base::count_code_points(piece) + 2;
    // The first entry is let through whatever it costs, so a small cap can't leave the reply
    // without any entry. With a budget of 840 and entries costing 500 each, the second would reach
    // 1000 and the walk over matches stops there.
    if (!pieces.empty() && used + cost > budget) {
      cut = true;
      break;
    }
    used += cost;
    pieces.push_back(std::move(piece));
  }
  const std::uint64_t shown = pieces.size();
  if (cut) {
    pieces.push_back(fmt::format(
        "{} more entries were not shown: this reply reached the character cap. Search for less.",
        matches.size() - shown));
  }
  const std::uint64_t rows = cut ? std::min<std::uint64_t>(matches.size(), pieces.size()) : shown;
  co_return co_await settle_ran(std::move(activity), fmt::format("{}", fmt::join(pieces, "\n\n")) + window, rows);
}

// Pages through a result kept from an earlier run without running its SQL again. The steps go from
// the kept entry to the connection's present access and then to the rows, so access is settled
// before a row is read.
base::Async<AgentToolReply> fetch_rows_tool(EngineContext engine, AgentSession session, agent_tool::FetchRows call) {
  std::optional<KeptLookup> found;
  {
    KeptResults& kept = *engine->kept_results;
    // The lock covers only the search. What is needed later is copied into found, so the mutex is
    // free before the first co_await.
    std::lock_guard guard(kept.mutex);
    for (const KeptResult& entry : kept.queue) {
      // The result must belong to this very session. Another session's result id is answered like
      // one that is no longer kept.
      if (entry.result_id == call.result_id && entry.agent_session == session.id && !entry.ended) {
        found = KeptLookup{entry.run, entry.result_index, entry.connection_key};
        break;
      }
    }
  }
  const bool app_closed = session.app_closed;
  if (!found) {
    // Without a kept entry there is no connection to name, so the row is opened without a target.
    auto opening = open_row(engine, std::move(session), "fetch_rows", ActivityTarget::none(), "");
    ActivityHandle activity = co_await std::move(opening);
    co_return co_await settle_failed(std::move(activity), "failed", std::string(result_gone));
  }

  // Access is read anew for each page, so a connection the owner has closed to agents since the
  // run no longer gives out its kept rows.
  auto reading = read_agent_connections(engine, app_closed);
  auto listed = co_await std::move(reading);
  std::optional<AgentConnection> connection;
  if (listed) {
    for (AgentConnection& candidate : *listed) {
      if (candidate.id == found->connection_key) connection = std::move(candidate);
    }
  }
  // Approve-everything with the app closed is refused here even though the rows are already held,
  // because nobody can approve the read. A failed read of the connections also ends here, since it
  // leaves the connection empty. The row and the reply carry the key stored with the result, not a
  // looked-up title.
  if (!connection || connection->access == AgentAccess::ApproveEverythingClosed) {
    auto opening = open_row(engine, std::move(session), "fetch_rows",
                            ActivityTarget::unresolved(found->connection_key), "");
    ActivityHandle activity = co_await std::move(opening);
    co_return co_await settle_failed(
        std::move(activity), "denied",
        fmt::format("No connection named '{}' is available to agents. Use list_connections.", found->connection_key));
  }

  auto opening = open_row(engine, std::move(session), "fetch_rows", activity_target_of(*connection), "");
  ActivityHandle activity = co_await std::move(opening);
  const std::optional<StatementResult> result = run_result_set_at(*found->run, found->result_index);
  const RowsResult* rows = result ? result->rows() : nullptr;
  // A kept entry doesn't guarantee rows: the run may give no result at this index, or one that
  // isn't a row set.
  if (!rows) co_return co_await settle_failed(std::move(activity), "failed", std::string(result_gone));

  // Stands in when the result has no row storage. It is a named object because held refers to it
  // until the reply is rendered.
  const HeldRows empty;
  const HeldRows& held = rows->rows ? *rows->rows : empty;
  // Past the last held row of a capped result there may be more rows that were not kept, so the
  // agent is told to narrow the query. For a result that was not capped, the same offset simply
  // renders an empty page.
  if (held.size() <= call.offset && rows->capped) {
    co_return co_await settle_failed(std::move(activity), "failed", std::string(keeping_limit));
  }
  // Raised to at least 1 because std::clamp below needs its upper bound to be no lower than its
  // lower one.
  const std::uint32_t row_cap = std::max<std::uint32_t>(connection->row_cap, 1);
  // The agent can ask for fewer rows than the connection's cap but not more: with a cap of 200, a
  // limit of 50 gives 50, while 1000 or no limit gives 200.
  const std::uint32_t page = std::clamp<std::uint32_t>(call.limit.value_or(row_cap), 1, row_cap);
  std::vector<ResultColumnText> columns;
  for (const auto& column : rows->columns) columns.push_back({column.name, column.type_name});
  // Keeps the start inside the held rows, so the span is valid for any offset. With 250 rows held,
  // offset 200 leaves a tail of 50 and offset 300 leaves an empty one. The tail runs to the end of
  // the held rows; the page size and character cap go to the renderer separately.
  const std::size_t from = std::min<std::size_t>(call.offset, held.size());
  const std::span<const ResultRowText> tail(held.data() + from, held.size() - from);
  RenderedResult rendered = render_database_result(call.result_id, connection_title(*connection), columns, tail,
                                                   call.offset, held.size(), rows->capped, page, connection->char_cap);
  // Records the number of rows the renderer reports as shown, not the page size asked for, and
  // ties the row to the result id.
  co_return co_await settle_ran(std::move(activity), std::move(rendered.text), rendered.shown, call.result_id);
}

}  // namespace vesk::engine
