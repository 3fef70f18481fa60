/*
 * Runs one agent tool call and turns its result, or its failure, into a text reply. The entry
 * point refuses calls of an ended session, then calls that need the open app while it is closed,
 * and after that hands the call to the handler for its type. The handlers here share one path:
 * open the target, which also yields an activity handle, ask the worker, then end the activity as
 * finished or failed before replying. Store writes for the activity run on the blocking pool. The
 * handle is moved into the step that ends it, so a path must end it once and not use it
 * afterwards.
 */
#include "engine/agents/run_agent_tool.h"

#include <map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/runtime/run_blocking.h"
#include "base/text/unicode_text.h"
#include "engine/agents/agent_activity.h"
#include "engine/agents/agent_hub.h"
#include "engine/agents/agent_owner_tools.h"
#include "engine/agents/agent_sql.h"
#include "engine/agents/agent_stage_edits.h"
#include "engine/agents/agent_target.h"
#include "engine/agents/agent_texts.h"
#include "engine/catalog_views/table_structure_view.h"
#include "engine/sessions/core_requests.h"
#include "engine/shell/open_tabs.h"

namespace vesk::engine {

namespace {

using Opened = TargetWithActivity<OpenedTarget>;

// The blocking pool may still run a store write after the waiting task was
// aborted, so what the write touches moves into it.
base::Async<void> finish_activity(ActivityHandle activity, std::string outcome, std::string words,
                                  std::uint64_t rows) {
  auto finish = [activity = std::move(activity), outcome = std::move(outcome), words = std::move(words),
                 rows]() mutable { activity.finish(outcome, words, ActivityDetails{.rows = rows}); };
  // Waiting here means the caller goes on to its reply after the activity has been finished, not
  // while the write is still under way.
  co_await base::run_blocking(std::move(finish));
}

// Ends the activity with the given outcome and returns the reply that the activity itself builds
// from the text. As in finish_activity, the lambda owns everything it uses, so it does not depend
// on this coroutine's frame.
base::Async<AgentToolReply> fail_with_text(ActivityHandle activity, std::string outcome, std::string text) {
  auto finish = [activity = std::move(activity), outcome = std::move(outcome), text = std::move(text)]() mutable {
    return activity.fail(outcome, std::move(text));
  };
  co_return co_await base::run_blocking(std::move(finish));
}

// A refusal made before any target is looked at.
base::Async<AgentToolReply> deny_call(EngineContext engine, AgentSession session, std::string tool,
                                      ActivityTarget target, std::pair<std::string, std::string> sql_and_reason,
                                      std::string text) {
  auto deny = [engine = std::move(engine), session = std::move(session), tool = std::move(tool),
               target = std::move(target), sql_and_reason = std::move(sql_and_reason),
               text = std::move(text)]() mutable {
    // A refused call still gets an activity, started as denied and failed at once. The pair holds
    // the SQL first and the reason second, while this call passes the reason before the SQL;
    // swapping them would record each in the other's place.
    ActivityHandle activity = start_agent_activity(engine, session, tool, target, sql_and_reason.second,
                                                   sql_and_reason.first, "denied");
    return activity.fail("denied", std::move(text));
  };
  co_return co_await base::run_blocking(std::move(deny));
}

// Gives the caller either an opened target with its running activity or a reply that is ready to
// return. In the second case the caller receives no activity handle, so it has nothing left to
// finish and passes the reply on unchanged.
base::Async<std::variant<Opened, AgentToolReply>> open_for(EngineContext engine, AgentSession session,
                                                           std::string tool, std::string connection,
                                                           std::string reason) {
  ToolStart start{std::move(tool), std::move(connection), std::move(reason), "", "ran"};
  auto opening = open_tool_target(std::move(engine), std::move(session), std::move(start));
  auto opened = co_await std::move(opening);
  // A string in the result is the refusal or failure text. The flag true marks the reply as an
  // error; the successful replies below pass false.
  if (auto* text = std::get_if<std::string>(&opened)) co_return AgentToolReply{std::move(*text), true};
  co_return std::move(std::get<Opened>(opened));
}

std::string kind_word(const core::TableEntry& entry) { return entry.is_view ? "view" : "table"; }

base::Async<AgentToolReply> list_objects(EngineContext engine, AgentSession session, agent_tool::ListObjects call) {
  auto opening = open_for(engine, std::move(session), "list_objects", call.connection, "");
  auto opened = co_await std::move(opening);
  if (auto* reply = std::get_if<AgentToolReply>(&opened)) co_return std::move(*reply);
  // These names refer into the opened variant, which lives in this coroutine's frame. The activity
  // is moved out later, while the target stays usable until the end.
  auto& [target, activity] = std::get<Opened>(opened);
  const std::string title = connection_title(target.connection);

  auto reading = fetch_catalog(engine, target.handle);
  auto catalog = co_await std::move(reading);
  if (!catalog) co_return co_await fail_with_text(std::move(activity), "failed", catalog.error().message);

  std::string filter;
  // A missing filter and an empty one both leave this string empty, which lists everything.
  if (call.filter) filter = base::to_lower_unicode(*call.filter);
  std::vector<std::string> schemas;
  std::map<std::string, std::vector<std::string>, std::less<>> groups;
  std::uint64_t matched = 0;
  for (const auto& entry : *catalog) {
    // The filter is looked for in the lower-cased schema.name, so it may span the dot: Sales.Ord
    // finds the table Orders in the schema sales, and a schema name alone finds all of its
    // entries.
    if (!filter.empty() &&
        base::to_lower_unicode(entry.schema + "." + entry.name).find(filter) == std::string::npos) {
      continue;
    }
    ++matched;
    std::string line = fmt::format("  {} {}", kind_word(entry), entry.name);
    if (entry.est_rows) line += fmt::format(" (about {})", count_with_noun(*entry.est_rows, "row", "rows"));
    // The map orders its keys by name, so the separate list keeps the order in which schemas first
    // appear. A catalog that runs public, audit, public lists public first with both of its
    // entries together, then audit.
    auto [group, added] = groups.try_emplace(entry.schema);
    if (added) schemas.push_back(entry.schema);
    group->second.push_back(std::move(line));
  }

  std::string text;
  // A non-empty filter string implies that call.filter is set, so it can be read here; the message
  // quotes it as the agent wrote it, not lower-cased.
  if (matched == 0) {
    text = filter.empty() ? fmt::format("{} has no tables or views.", title)
                          : fmt::format("No tables or views on {} match '{}'.", title, *call.filter);
  } else {
    std::vector<std::string> lines{fmt::format("Tables and views on {}:", title)};
    for (const auto& schema : schemas) {
      lines.push_back("Schema " + schema);
      // The lookup cannot miss, because a schema enters the list exactly when its group is
      // created. The lines are moved out, so the groups are spent after this loop.
      for (auto& line : groups.find(schema)->second) lines.push_back(std::move(line));
    }
    text = fmt::format("{}", fmt::join(lines, "\n"));
  }
  // The activity's row count is the number of tables and views listed, not rows of data; a search
  // that matches nothing still ends as ran, with 0.
  co_await finish_activity(std::move(activity), "ran", "", matched);
  co_return AgentToolReply{std::move(text), false};
}

// The table an agent named among the catalog's tables and views.
base::Async<std::variant<core::TableRef, std::string>> find_table(EngineContext engine, const OpenedTarget& target,
                                                                  std::string text) {
  // The target is taken by reference, so the caller must keep it alive until this task is done;
  // both callers hold it in their own frame while they wait.
  auto reading = fetch_catalog(engine, target.handle);
  auto catalog = co_await std::move(reading);
  // A catalog that cannot be read comes back as a string, the form callers already treat as
  // failure text, so they need no separate error path.
  if (!catalog) co_return catalog.error().message;
  std::vector<core::TableRef> tables;
  tables.reserve(catalog->size());
  for (const auto& entry : *catalog) tables.push_back({entry.schema, entry.name});
  co_return find_agent_table(tables, text, connection_title(target.connection));
}

std::string describe_structure(const core::TableStructure& table, const std::string& title) {
  std::vector<std::string> lines;
  lines.push_back(
      fmt::format("{} {}.{} on {}", table.is_view ? "View" : "Table", table.schema, table.name, title));
  if (table.comment) lines.push_back("Comment: " + *table.comment);
  lines.push_back("Columns:");
  for (const auto& column : table.columns) {
    // The parts are joined with commas, giving a line such as: id integer, primary key 1, not
    // null. The number is the column's place in the key, which tells the order of a key made of
    // several columns.
    std::vector<std::string> parts{fmt::format("  {} {}", column.name, column.declared)};
    if (column.pk_ordinal) parts.push_back(fmt::format("primary key {}", *column.pk_ordinal));
    parts.push_back(column.nullable ? "nullable" : "not null");
    if (column.default_value) parts.push_back("default " + *column.default_value);
    if (column.generation_expression) parts.push_back("generated " + *column.generation_expression);
    lines.push_back(fmt::format("{}", fmt::join(parts, ", ")));
  }
  if (!table.indexes.empty()) {
    lines.push_back("Indexes:");
    for (const auto& index : table.indexes) {
      std::vector<std::string> columns;
      for (const auto& key : index.keys) {
        // Included columns are left out, since they are carried by the index but are not part of
        // its key. A key part without a column is an expression, and its text is shown instead.
        if (!key.included) columns.push_back(key.column.value_or(key.expression));
      }
      // Primary is tested before unique, so a primary index gets that one word even when it is
      // also marked unique.
      lines.push_back(fmt::format("  {}{} ({})", index.name,
                                  index.primary ? " primary" : (index.unique ? " unique" : ""),
                                  fmt::join(columns, ", ")));
    }
  }
  if (!table.foreign_keys.empty()) {
    lines.push_back("Foreign keys:");
    for (const auto& key : table.foreign_keys) {
      lines.push_back(fmt::format("  ({}) references {}.{} ({})", fmt::join(key.columns, ", "), key.ref_schema,
                                  key.ref_table, fmt::join(key.ref_columns, ", ")));
    }
  }
  if (!table.incoming_foreign_keys.empty()) {
    lines.push_back("Referenced by:");
    // Here the first column list belongs to the other table and the second to the table being
    // described, the reverse of the foreign keys above: sales.items (order_id) references (id).
    for (const auto& key : table.incoming_foreign_keys) {
      lines.push_back(fmt::format("  {}.{} ({}) references ({})", key.schema, key.table, fmt::join(key.columns, ", "),
                                  fmt::join(key.ref_columns, ", ")));
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

base::Async<AgentToolReply> describe_table(EngineContext engine, AgentSession session,
                                           agent_tool::DescribeTable call) {
  auto opening = open_for(engine, std::move(session), "describe_table", call.connection, "");
  auto opened = co_await std::move(opening);
  if (auto* reply = std::get_if<AgentToolReply>(&opened)) co_return std::move(*reply);
  auto& [target, activity] = std::get<Opened>(opened);

  // The agent's text is first matched to a catalog entry, so the worker is asked for a definite
  // schema and name rather than for what the agent typed.
  auto finding = find_table(engine, target, call.table);
  auto found = co_await std::move(finding);
  if (auto* text = std::get_if<std::string>(&found)) co_return co_await fail_with_text(std::move(activity), "failed", *text);
  auto reading = fetch_structure_from_worker(engine, target.handle, std::get<core::TableRef>(found));
  auto structure = co_await std::move(reading);
  if (!structure) co_return co_await fail_with_text(std::move(activity), "failed", structure.error().message);

  std::string text = describe_structure(**structure, connection_title(target.connection));
  // The count recorded is the number of columns described: a table with 12 columns gives 12.
  co_await finish_activity(std::move(activity), "ran", "", (*structure)->columns.size());
  co_return AgentToolReply{std::move(text), false};
}

base::Async<AgentToolReply> stage_edits_tool(EngineContext engine, AgentSession session,
                                             agent_tool::StageEdits call) {
  auto opening = open_for(engine, std::move(session), "stage_edits", call.connection, call.reason);
  auto opened = co_await std::move(opening);
  if (auto* reply = std::get_if<AgentToolReply>(&opened)) co_return std::move(*reply);
  auto& [target, activity] = std::get<Opened>(opened);

  auto finding = find_table(engine, target, call.table);
  auto found = co_await std::move(finding);
  if (auto* text = std::get_if<std::string>(&found)) co_return co_await fail_with_text(std::move(activity), "failed", *text);
  // The table is copied out of the lookup result because it is needed again after staging, for the
  // tab and for the reply.
  const core::TableRef table = std::get<core::TableRef>(found);

  auto staging = stage_edits(engine, target.handle, table, std::move(call.edits));
  auto staged = co_await std::move(staging);
  if (auto* text = std::get_if<std::string>(&staged)) co_return co_await fail_with_text(std::move(activity), "failed", *text);
  const StagedEditCounts counts = std::get<StagedEditCounts>(staged);
  // The activity ends before the draft is checked, so a call that stages nothing new is recorded
  // as ran too. The count is the sum of the three: 3 updated, 1 inserted and 0 deleted give 4.
  co_await finish_activity(std::move(activity), "ran", "", counts.updated + counts.inserted + counts.deleted);

  // Net counts can add up to nothing while the draft still changed (an
  // edit that undoes another), so only an unchanged draft says so.
  if (!counts.draft_changed) {
    co_return AgentToolReply{"Nothing new was staged: the table already has these changes.", false};
  }
  (void)open_table_tab(engine, target.connection.id, table.schema, table.name, false);
  // Zero counts are left out of the sentence: 2 updated, 0 inserted and 1 deleted give two pieces,
  // one for changes and one for deletes.
  std::vector<std::string> pieces;
  if (counts.updated) pieces.push_back(count_with_noun(counts.updated, "change", "changes"));
  if (counts.inserted) pieces.push_back(count_with_noun(counts.inserted, "insert", "inserts"));
  if (counts.deleted) pieces.push_back(count_with_noun(counts.deleted, "delete", "deletes"));
  // The draft changed while every count stayed: new values for rows that
  // were already staged.
  if (pieces.empty()) pieces.emplace_back("new values for rows already staged");
  co_return AgentToolReply{
      fmt::format("Staged {} on {} in VESK. The owner reviews and saves them.", join_with_and(pieces), table.name),
      false};
}

// Returns the connection as the agent gave it, or an empty string for a call that has no such
// member or holds it in another type than std::string.
std::string connection_text_of(const AgentTool& tool) {
  return std::visit(
      [](const auto& call) -> std::string {
        // This test must stay outside the type test: the decltype below names the member, so
        // joining both in one condition would not compile for calls without it.
        if constexpr (requires { call.connection; }) {
          if constexpr (std::is_same_v<std::decay_t<decltype(call.connection)>, std::string>) return call.connection;
        }
        return {};
      },
      tool);
}

}  // namespace

// Picks out what a refused call records, by the call's type: SQL and reason for the SQL calls, SQL
// alone for opening or saving a query, the reason alone for staged edits, and two empty strings
// otherwise.
std::pair<std::string, std::string> activity_sql_and_reason(const AgentTool& tool) {
  return std::visit(
      [](const auto& call) -> std::pair<std::string, std::string> {
        using T = std::decay_t<decltype(call)>;
        if constexpr (std::is_base_of_v<agent_tool::SqlCall, T>) return {call.sql, call.reason};
        if constexpr (std::is_same_v<T, agent_tool::OpenInVesk> || std::is_same_v<T, agent_tool::SaveQuery>) {
          return {call.sql, ""};
        }
        if constexpr (std::is_same_v<T, agent_tool::StageEdits>) return {"", call.reason};
        return {};
      },
      tool);
}

base::Async<AgentToolReply> run_agent_tool(AgentTool tool, EngineContext engine, AgentSession session,
                                           WriteStartedNotice started) {
  // The name is looked up by the variant's index, so agent_tool_name has to follow the order of
  // the alternatives in AgentTool.
  const std::string name(agent_tool_name(tool.index()));
  // The session is checked before anything else, so an ended session gets this answer even when
  // the app is closed as well.
  if (check_agent_session(*engine->agents, session.id) == SessionCheck::Ended) {
    co_return co_await deny_call(engine, session, name, ActivityTarget::none(), activity_sql_and_reason(tool),
                                 "This agent session has ended. Reconnect to VESK.");
  }
  // Just these three are refused while the app is closed; the other tools go on to their handlers.
  const bool needs_app = std::holds_alternative<agent_tool::OpenInVesk>(tool) ||
                         std::holds_alternative<agent_tool::StageEdits>(tool) ||
                         std::holds_alternative<agent_tool::SaveQuery>(tool);
  if (needs_app && session.app_closed) {
    // No connection has been looked up at this point, so the activity records the agent's own text
    // for it, marked as unresolved.
    co_return co_await deny_call(engine, session, name, ActivityTarget::unresolved(connection_text_of(tool)),
                                 activity_sql_and_reason(tool), fmt::format("VESK is closed. Open it to use {}.", name));
  }
  // From here on the call's parts are moved out of the variant. That works because one alternative
  // is held at a time and each branch returns, so nothing reads the tool after its move.
  if (auto* call = std::get_if<agent_tool::ListObjects>(&tool)) {
    co_return co_await list_objects(std::move(engine), std::move(session), std::move(*call));
  }
  if (auto* call = std::get_if<agent_tool::DescribeTable>(&tool)) {
    co_return co_await describe_table(std::move(engine), std::move(session), std::move(*call));
  }
  if (auto* call = std::get_if<agent_tool::StageEdits>(&tool)) {
    co_return co_await stage_edits_tool(std::move(engine), std::move(session), std::move(*call));
  }
  if (auto* call = std::get_if<agent_tool::RunQuery>(&tool)) {
    co_return co_await run_agent_sql_without_host(std::move(engine), std::move(session), SqlToolMode::Query,
                                                  std::move(call->connection), std::move(call->sql),
                                                  std::move(call->reason));
  }
  // This is the one branch that passes on the started notice; the query and explain branches use
  // the variant of the runner that takes none.
  if (auto* call = std::get_if<agent_tool::RunWrite>(&tool)) {
    co_return co_await run_agent_sql(std::move(engine), std::move(session), SqlToolMode::Write,
                                     std::move(call->connection), std::move(call->sql), std::move(call->reason),
                                     std::move(started));
  }
  if (auto* call = std::get_if<agent_tool::ExplainQuery>(&tool)) {
    co_return co_await run_agent_sql_without_host(std::move(engine), std::move(session), SqlToolMode::Explain,
                                                  std::move(call->connection), std::move(call->sql),
                                                  std::move(call->reason));
  }
  if (auto* call = std::get_if<agent_tool::FetchRows>(&tool)) {
    co_return co_await fetch_rows_tool(std::move(engine), std::move(session), std::move(*call));
  }
  if (auto* call = std::get_if<agent_tool::OpenInVesk>(&tool)) {
    co_return co_await open_in_vesk_tool(std::move(engine), std::move(session), std::move(*call));
  }
  if (auto* call = std::get_if<agent_tool::SearchHistory>(&tool)) {
    co_return co_await search_history_tool(std::move(engine), std::move(session), std::move(*call));
  }
  if (auto* call = std::get_if<agent_tool::ListSavedQueries>(&tool)) {
    co_return co_await list_saved_queries_tool(std::move(engine), std::move(session), std::move(*call));
  }
  if (auto* call = std::get_if<agent_tool::GetSavedQuery>(&tool)) {
    co_return co_await get_saved_query_tool(std::move(engine), std::move(session), std::move(*call));
  }
  if (auto* call = std::get_if<agent_tool::SaveQuery>(&tool)) {
    co_return co_await save_query_tool(std::move(engine), std::move(session), std::move(*call));
  }
  // Whatever matched no branch above ends here, which is meant for listing connections. An
  // alternative added to AgentTool without a branch of its own would also be answered with that
  // list, with no compile error to point it out.
  co_return co_await list_connections_tool(std::move(engine), std::move(session));
}

}  // namespace vesk::engine
