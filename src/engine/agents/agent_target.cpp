/*
 * Turns the connection text of a tool call into an open connection on the requested database,
 * together with the activity row that records the call. open_tool_target first has
 * resolve_tool_target resolve the text and start the row, then passes the result to
 * open_agent_connection, which connects and, if a database was named, also runs switch_for_agent.
 * Failures travel as values: the helpers return nullopt for success and the reply text otherwise.
 * Before a connection is moved to another database, the owner's tabs and kept drafts are checked,
 * and the move is refused if they depend on the current one.
 */
#include "engine/agents/agent_target.h"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/async/race.h"
#include "base/runtime/run_blocking.h"
#include "base/text/unicode_text.h"
#include "engine/admin/database_list.h"
#include "engine/agents/agent_levels.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_switch.h"
#include "engine/sessions/connect_connection.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/unsaved_work.h"
#include "engine/store/clock.h"
#include "engine/state/shell_state.h"
#include "engine/tables/kept_drafts.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

namespace {

// Bounds the whole of connect_and_wait, so time spent waiting on an attempt that someone else
// started counts too.
constexpr std::chrono::seconds connect_limit{120};
constexpr std::string_view could_not_connect = "VESK could not connect to this database.";
constexpr std::string_view took_too_long = "Connecting took too long. Try again.";

// Folds only A to Z, by adding 32 to the byte; every other byte must match exactly. "Sales" equals
// "SALES", but names that differ in the case of an accented letter stay different.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes must be compared first: std::equal takes its length from a and would read past the
  // end of a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Gives nullopt only for an open connection. A state that is neither open, failed nor lost carries
// no error, so it gets the general text.
std::optional<std::string> state_failure(const ConnectionState& state, bool app_closed) {
  if (state.if_open()) return std::nullopt;
  const core::VeskError* error = nullptr;
  if (const auto* failed = std::get_if<ConnectionState::Failed>(&state.value)) error = &failed->error;
  if (const auto* lost = std::get_if<ConnectionState::Lost>(&state.value)) error = &lost->error;
  if (!error) return std::string(could_not_connect);
  // The match is on the exact message, so rewording it where it is produced would send this case
  // to the ordinary error text below.
  if (app_closed && error->message == "Could not read the saved password from the Keychain") {
    return std::string("Couldn't read this connection's password. Open VESK once.");
  }
  return agent_connect_error_text(*error);
}

// The name as the server lists it: the entry equal byte for byte, else the
// one entry equal ignoring ASCII case, else the name as written.
std::string listed_database(const std::vector<core::DatabaseEntry>& listed, const std::string& name) {
  // The exact pass covers the whole list before case is ignored, so asking for "SALES" finds it
  // even when "Sales" is listed earlier.
  for (const auto& entry : listed) {
    if (entry.name == name) return entry.name;
  }
  const core::DatabaseEntry* only = nullptr;
  for (const auto& entry : listed) {
    if (!equal_ignoring_ascii_case(entry.name, name)) continue;
    // A second match makes the name ambiguous. With "Sales" and "SALES" listed, "sales" comes back
    // as written; with "Sales" alone it becomes "Sales".
    if (only) return name;
    only = &entry;
  }
  return only ? only->name : name;
}

// How many titles the refusal names before it counts the rest, and how
// long each may be.
constexpr std::size_t named_tabs = 5;
// Counted in code points rather than bytes; the ellipsis comes on top, so a shortened title has
// 81.
constexpr std::size_t named_title_chars = 80;

// The owner's query tabs and table grids of the key that show its current
// database, and the tables with kept drafts there: what would run on, or
// be shown from, `target` after a switch. Their words; empty when there are
// none.
std::string owner_work_on_database(const EngineState& engine, std::string_view key,
                                   const std::optional<std::string>& current, std::optional<std::uint64_t> handle,
                                   std::string_view target) {
  std::vector<std::string> titles;
  std::size_t tabs = 0;
  {
    // The lock is held only for the walk over the tabs and is released before the drafts are
    // looked up. Titles are copied into strings under it, so nothing below refers to the
    // workspace.
    std::lock_guard guard(engine.shell->workspace_mutex);
    for (const Tab& tab : engine.shell->workspace.tabs) {
      if (tab.connection_id != key) continue;
      if (!tab.kind.as<TabKind::Query>() && !tab.kind.as<TabKind::Table>()) continue;
      // A tab is passed over only when both databases are known and differ. If either is unknown
      // the tab counts as affected, which leans towards refusing.
      if (tab.database && current && *tab.database != *current) continue;
      // Counting goes on after the title limit. With 7 matching tabs, titles holds 5 and the
      // sentence ends in "and 2 more".
      if (++tabs > named_tabs) continue;
      const std::string_view title = tab.title();
      titles.push_back(base::count_code_points(title) > named_title_chars
                           ? std::string(base::first_code_points(title, named_title_chars)) + "\u2026"
                           : std::string(title));
    }
  }
  // Kept drafts are looked up by handle, so a connection that is not open contributes none.
  const std::size_t drafts = handle ? kept_draft_keys_of(engine, *handle).size() : 0;
  std::vector<std::string> sentences;
  if (tabs > 0) {
    std::string names = fmt::format("{}", fmt::join(titles, ", "));
    if (tabs > titles.size()) names += fmt::format(" and {} more", tabs - titles.size());
    sentences.push_back(fmt::format("{} open on it and would run on {}: {}.",
                                    tabs == 1 ? std::string("1 tab is") : fmt::format("{} tabs are", tabs), target,
                                    names));
  }
  if (drafts > 0) {
    sentences.push_back(drafts == 1 ? std::string("1 table has a kept draft on it.")
                                    : fmt::format("{} tables have kept drafts on it.", drafts));
  }
  return fmt::format("{}", fmt::join(sentences, " "));
}

std::string unsaved_work_refusal(std::string_view current, std::string_view consequences, std::string_view target) {
  return fmt::format(
      "The owner has unsaved work in VESK on {} ({}), so VESK did not switch to {}. Ask the owner to switch to {} in "
      "VESK, then try again.",
      current, consequences, target, target);
}

// Regroups the counts into the form close_consequences takes, with tables, changes and saving
// gathered under staged.
UnsavedWork unsaved_work_of(const UnsavedWorkCounts& counts) {
  return UnsavedWork{.tabs = counts.tabs,
                     .transactions = counts.transactions,
                     .edits = counts.edits,
                     .running = counts.running,
                     .staged = {counts.tables, counts.changes, counts.saving}};
}

// The refusal when the owner's tabs or kept drafts show the current
// database; none when nothing does.
std::optional<std::string> owner_work_refusal(const EngineState& engine, std::string_view key,
                                              const std::optional<std::string>& current,
                                              std::optional<std::uint64_t> handle, std::string_view target) {
  const std::string open_work = owner_work_on_database(engine, key, current, handle, target);
  // Tabs and drafts alone decide here; the unsaved counts below only add words to a refusal
  // already due. Unsaved work without either passes, and switch_for_agent answers the NeedsConsent
  // outcome separately.
  if (open_work.empty()) return std::nullopt;
  std::string consequences = open_work;
  if (auto counts = unsaved_work_needing_consent(engine, key)) {
    consequences = close_consequences(unsaved_work_of(*counts)) + " " + open_work;
  }
  return unsaved_work_refusal(current.value_or("its default database"), consequences, target);
}

// Returns nullopt once the connection is on the wanted database, else the text for the agent. The
// parameters are taken by value because the coroutine still reads them after it has been
// suspended.
base::Async<std::optional<std::string>> switch_for_agent(EngineContext engine, std::string key, std::string wanted) {
  const std::optional<std::string> current = connection_current_database(*engine, key);
  // Compared byte for byte first, which spares loading the list in the common case. The second
  // comparison below uses the listed name: on "Sales", a request for "sales" fails here, is mapped
  // to "Sales" and then needs no switch.
  if (current == wanted) co_return std::nullopt;
  const std::string current_words = current.value_or("its default database");

  std::string target = wanted;
  // The state is kept in a local: `if_open` points into it.
  const ConnectionState state = engine->sessions->connection_state(key);
  if (const auto* open = state.if_open()) {
    auto loading = load_database_list(engine, open->handle);
    auto listed = co_await std::move(loading);
    // A list that could not be loaded counts as empty, so the name is used as the agent wrote it
    // and the switch is still tried.
    target = listed_database(listed ? *listed : std::vector<core::DatabaseEntry>{}, wanted);
  }
  if (current == target) co_return std::nullopt;
  const std::optional<std::uint64_t> handle = state.if_open() ? std::optional(state.if_open()->handle) : std::nullopt;
  // Checked after the list has loaded, directly before the switch, so tabs the owner opened during
  // that wait are counted.
  if (auto refused = owner_work_refusal(*engine, key, current, handle, target)) co_return std::move(*refused);

  auto switching = switch_connection_database(engine, key, target, false);
  DatabaseSwitchOutcome outcome = co_await std::move(switching);
  if (std::holds_alternative<DatabaseSwitchOutcome::Switched>(outcome.value)) co_return std::nullopt;
  // The question of consent is not passed on from here; it becomes a refusal that words the counts
  // carried by the outcome.
  if (const auto* consent = std::get_if<DatabaseSwitchOutcome::NeedsConsent>(&outcome.value)) {
    co_return unsaved_work_refusal(current_words, close_consequences(unsaved_work_of(consent->counts)), target);
  }
  if (const auto* refused = std::get_if<DatabaseSwitchOutcome::Refused>(&outcome.value)) {
    co_return refused->error.message;
  }
  // The error sits in the connection state that the outcome carries. When that state is neither
  // failed nor lost, control falls through to the general text at the end.
  if (const auto* failed = std::get_if<DatabaseSwitchOutcome::Failed>(&outcome.value)) {
    const core::VeskError* error = nullptr;
    if (const auto* f = std::get_if<ConnectionState::Failed>(&failed->first.value)) error = &f->error;
    if (const auto* l = std::get_if<ConnectionState::Lost>(&failed->first.value)) error = &l->error;
    if (error) co_return fmt::format("VESK could not switch to {}: {}", target, agent_connect_error_text(*error));
  }
  co_return std::string(could_not_connect);
}

// Starts the connect and waits while the connection is connecting, also
// when the attempt under way is someone else's.
base::Async<std::optional<std::string>> connect_and_wait(EngineContext engine, std::string id, bool app_closed) {
  SessionsRegistry& registry = *engine->sessions;
  // Subscribed before the first read, so a change in between is not missed.
  auto changes = registry.subscribe_changes();
  auto connecting = connect_connection(engine, id, std::nullopt);
  auto started = co_await std::move(connecting);
  // An attempt that could not be started is reported at once, without waiting for a state change.
  if (!started) co_return agent_connect_error_text(started.error());
  for (;;) {
    // A notice is only a reason to look again: the state is read afresh each round, so a change
    // that concerns another connection, or a receive error other than Closed, just leads to one
    // more check.
    ConnectionState now = registry.connection_state(id);
    if (!now.is_connecting()) co_return state_failure(now, app_closed);
    auto change = co_await changes.recv();
    // After Closed no further notice can arrive, so the state is read a last time and reported as
    // it stands; if it is still connecting, that gives the general text.
    if (!change && change.error().kind == base::BroadcastRecvError::Kind::Closed) {
      co_return state_failure(registry.connection_state(id), app_closed);
    }
  }
}

}  // namespace

// Host key errors get a fixed text in place of their own message and hint, since the answer to
// them is a step in the app. Other errors keep their message, with the hint on a second line when
// there is one.
std::string agent_connect_error_text(const core::VeskError& error) {
  if (error.kind == core::ErrorKind::HostKeyUnknown || error.kind == core::ErrorKind::HostKeyChanged) {
    return "VESK does not trust this SSH host yet. Open VESK once and connect to trust it.";
  }
  if (error.hint) return error.message + "\n" + *error.hint;
  return error.message;
}

base::Async<std::optional<std::string>> connect_agent_connection(EngineContext engine, AgentConnection connection,
                                                                 bool app_closed) {
  if (engine->sessions->connection_state(connection.id).if_open()) co_return std::nullopt;
  // The deadline runs on the engine's clock; whichever ends first stops the other.
  auto deadline = engine->clock->sleep(connect_limit);
  auto connecting = connect_and_wait(engine, connection.id, app_closed);
  // The index follows the argument order: 0 holds the answer of connect_and_wait, 1 means the
  // deadline ended first.
  auto raced = co_await base::race(std::move(connecting), std::move(deadline));
  if (raced.index() == 1) co_return std::string(took_too_long);
  co_return std::move(std::get<0>(raced));
}

// Takes one of several routes to an open connection, then describes it from the state read at the
// end. Without a named database it only connects and leaves the current database alone.
base::Async<std::variant<OpenedTarget, std::string>> open_agent_connection(EngineContext engine,
                                                                           ResolvedTarget target, bool app_closed) {
  const std::string key = target.connection.id;
  if (target.database) {
    const std::string& wanted = *target.database;
    if (target.connection.connection.engine == core::EngineKind::Sqlite) {
      // For SQLite only "main" is accepted, in any ASCII case, and no switch follows.
      if (!equal_ignoring_ascii_case(wanted, "main")) {
        co_return fmt::format("{} ({} was asked for)", "A SQLite file has no other databases to switch to", wanted);
      }
      auto connecting = connect_agent_connection(engine, target.connection, app_closed);
      if (auto failed = co_await std::move(connecting)) co_return std::move(*failed);
    } else {
      const bool open = engine->sessions->connection_state(key).if_open() != nullptr;
      // A closed connection that is already set to the wanted database only has to connect. An
      // unknown current database never equals the wanted one, so that case takes the checked
      // branch below.
      if (!open && connection_current_database(*engine, key) == wanted) {
        auto connecting = connect_agent_connection(engine, target.connection, app_closed);
        if (auto failed = co_await std::move(connecting)) co_return std::move(*failed);
      } else if (!open) {
        // Connecting on another database moves the owner's tabs as a switch would.
        if (auto refused = owner_work_refusal(*engine, key, connection_current_database(*engine, key), std::nullopt,
                                              wanted)) {
          co_return std::move(*refused);
        }
        // The wanted name is recorded before connecting and taken back if connecting fails, so a
        // failed call leaves the entry as it was found. An empty earlier means there was no entry,
        // which is why it is then forgotten instead of set.
        const std::optional<std::string> earlier = engine->sessions->current_database(key);
        engine->sessions->set_current_database(key, wanted);
        auto connecting = connect_agent_connection(engine, target.connection, app_closed);
        if (auto failed = co_await std::move(connecting)) {
          if (earlier) {
            engine->sessions->set_current_database(key, *earlier);
          } else {
            engine->sessions->forget_current_database(key);
          }
          co_return std::move(*failed);
        }
      }
      // Reached on every route for engines other than SQLite. A connection that was already open
      // is moved here, while one just opened on the wanted database returns at the first
      // comparison.
      auto switching = switch_for_agent(engine, key, wanted);
      if (auto refused = co_await std::move(switching)) co_return std::move(*refused);
    }
  } else {
    auto connecting = connect_agent_connection(engine, target.connection, app_closed);
    if (auto failed = co_await std::move(connecting)) co_return std::move(*failed);
  }

  // Read again because the connection may have closed during the waits above; a successful connect
  // does not prove that it is still open.
  const ConnectionState state = engine->sessions->connection_state(key);
  const auto* open = state.if_open();
  if (!open) co_return std::string(could_not_connect);
  OpenedTarget opened;
  opened.handle = open->handle;
  opened.server_version = open->facts.server_version;
  opened.database = connection_current_database(*engine, key);
  const std::uint8_t env = connection_env(*engine, key);
  // The no_environment marker is tested before the cast, so it becomes Dev and is never cast to an
  // Environment itself.
  opened.env = env == no_environment ? Environment::Dev : static_cast<Environment>(env);
  opened.connection = std::move(target.connection);
  // The saved settings are brought in line with what was actually opened, so both places in
  // OpenedTarget name the same label and database.
  opened.connection.connection.env = opened.env;
  opened.connection.connection.database = opened.database;
  co_return opened;
}

// Builds the text in a fixed order, so equal settings give equal text. A new setting that changes
// where a connection leads has to be added here, or a grant would outlive a change to it.
std::string agent_grant_scope(const OpenedTarget& target) {
  const SavedConnection& saved = target.connection.connection;
  std::string scope;
  // Each part ends with a separator no setting can hold, so that no two
  // different settings join to the same text.
  auto part = [&scope](std::string_view text) {
    scope += text;
    // Without the separator, host "db1" with port 5432 and host "db15" with port 432 would both
    // read "db15432".
    scope += '\x1f';
  };
  part(agent_level_text(target.connection.level));
  part(std::to_string(static_cast<int>(saved.engine)));
  part(saved.host);
  // An unset value still adds an empty part, which keeps the later parts in their places.
  part(saved.port ? std::to_string(*saved.port) : "");
  part(saved.username);
  part(saved.file.value_or(""));
  part(target.database.value_or(""));
  part(std::to_string(static_cast<int>(target.env)));
  part(std::to_string(static_cast<int>(saved.ssl)));
  part(saved.tls_ca_file.value_or(""));
  part(saved.tls_client_cert.value_or(""));
  part(saved.tls_server_name.value_or(""));
  if (saved.ssh) {
    part(saved.ssh->host);
    part(std::to_string(saved.ssh->port));
    part(saved.ssh->user);
  }
  if (saved.ssm) part(saved.ssm->target);
  return scope;
}

// Starts an activity row whether or not the text resolves, so refused calls are recorded as well.
// On success the row is still unfinished and passes to the caller with the target.
base::Async<std::variant<TargetWithActivity<ResolvedTarget>, std::string>> resolve_tool_target(
    EngineContext engine, AgentSession session, ToolStart start) {
  auto resolve = [engine, app_closed = session.app_closed, text = start.connection_text] {
    return resolve_agent_target(*engine, app_closed, text);
  };
  auto resolved = co_await base::run_blocking(std::move(resolve));
  // The blocking pool may still run a store write after the waiting task
  // was aborted, so each write gets copies of what it reads.
  if (auto* target = std::get_if<ResolvedTarget>(&resolved)) {
    auto begin = [engine, session, start, row_target = activity_target_of(target->connection)] {
      return start_agent_activity(engine, session, start.tool, row_target, start.reason, start.sql,
                                  start.first_outcome);
    };
    ActivityHandle activity = co_await base::run_blocking(std::move(begin));
    co_return TargetWithActivity<ResolvedTarget>{std::move(*target), std::move(activity)};
  }
  std::string text = std::move(std::get<std::string>(resolved));
  // One blocking task starts the row and finishes it as failed, in that order. The text is copied
  // into it because the same words are returned below.
  auto refuse = [engine, session, start, text] {
    ActivityHandle activity = start_agent_activity(engine, session, start.tool,
                                                   ActivityTarget::unresolved(start.connection_text), start.reason,
                                                   start.sql, start.first_outcome);
    fail_agent_activity(activity, "failed", text);
  };
  co_await base::run_blocking(std::move(refuse));
  co_return std::move(text);
}

base::Async<std::variant<TargetWithActivity<OpenedTarget>, std::string>> open_tool_target(EngineContext engine,
                                                                                          AgentSession session,
                                                                                          ToolStart start) {
  // Read before the session is moved into resolve_tool_target; afterwards it could no longer be
  // relied on.
  const bool app_closed = session.app_closed;
  auto resolving = resolve_tool_target(engine, std::move(session), std::move(start));
  auto resolved = co_await std::move(resolving);
  if (auto* text = std::get_if<std::string>(&resolved)) co_return std::move(*text);
  auto& [target, activity] = std::get<TargetWithActivity<ResolvedTarget>>(resolved);
  auto opening = open_agent_connection(engine, std::move(target), app_closed);
  auto opened = co_await std::move(opening);
  if (auto* text = std::get_if<std::string>(&opened)) {
    std::string reply = *text;
    // The row is finished with the same words the agent receives, and the reply waits until that
    // is done. On success the row stays unfinished and goes to the caller.
    auto fail = [activity = std::move(activity), reply]() mutable { activity.fail("failed", reply); };
    co_await base::run_blocking(std::move(fail));
    co_return std::move(reply);
  }
  co_return TargetWithActivity<OpenedTarget>{std::move(std::get<OpenedTarget>(opened)), std::move(activity)};
}

}  // namespace vesk::engine
