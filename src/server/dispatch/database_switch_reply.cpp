/*
 * Turns the outcome of a database switch into the reply to the request. `database_switch_reply`
 * chooses by the alternative the outcome holds: a completed switch answers with the connection's
 * state, read afresh from the registry and the store, and the other outcomes answer with an error.
 * For a failed switch, `failure_reply` explains why the new database did not open, and
 * `switch_failure_sentence` adds where the connection ended up.
 */
#include "server/dispatch/database_switch_reply.h"

#include <fmt/format.h>

#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/unsaved_work.h"
#include "server/wire/connect_failure.h"
#include "server/wire/connection_replies.h"
#include "server/wire/refused_close_error.h"

namespace vesk::server {

namespace {

using Outcome = engine::DatabaseSwitchOutcome;

MethodResult state_reply(const engine::EngineState& engine, std::string_view key) {
  const engine::ConnectionStateView view = engine.sessions->connection_state_view(key);
  const std::optional<engine::SavedConnection> saved = engine::saved_connection_opt(*engine.store, key);
  OpenDatabaseFacts open;
  if (const auto* opened = view.state.if_open()) {
    open = open_database_facts(engine, opened->handle);
    // Set after `open_database_facts`, whose result replaces the whole record and would wipe a
    // label set earlier. A connection that is not open sends the record with its defaults.
    open.label_id = engine::connection_label_id(engine, key);
  }
  return encode_connection_state_reply(view, saved ? &*saved : nullptr, open);
}

// The pointer leads into `state`, so it is valid only as long as that state is. Null for a state
// that is neither Failed nor Lost.
const core::VeskError* error_of(const engine::ConnectionState& state) {
  if (const auto* failed = std::get_if<engine::ConnectionState::Failed>(&state.value)) return &failed->error;
  if (const auto* lost = std::get_if<engine::ConnectionState::Lost>(&state.value)) return &lost->error;
  return nullptr;
}

ErrorDto failure_reply(const engine::EngineState& engine, std::string_view key, std::string_view database,
                       const std::optional<std::string>& previous, const Outcome::Failed& failed) {
  const core::VeskError* cause = error_of(failed.first);
  const core::VeskError error = cause ? *cause : core::VeskError::other("The database could not be opened");
  const std::optional<engine::SavedConnection> saved = engine::saved_connection_opt(*engine.store, key);
  ErrorDto reply = explain_connect_failure(error, saved ? &*saved : nullptr);
  // The explained reply keeps its other fields; only the message is replaced and the hint
  // extended. With database "sales", previous "app", error "timeout" and the connection open
  // again, the message is "Could not switch to sales: timeout" and the hint ends in "The
  // connection is still on app."
  reply.message = fmt::format("Could not switch to {}: {}", database, error.message);
  const std::string sentence = switch_failure_sentence(failed.second, previous);
  reply.hint = reply.hint ? *reply.hint + " " + sentence : sentence;
  return reply;
}

}  // namespace

std::string switch_failure_sentence(const engine::ConnectionState& after, const std::optional<std::string>& previous) {
  if (after.if_open()) {
    return previous ? fmt::format("The connection is still on {}.", *previous)
                    : std::string("The connection is still on its previous database.");
  }
  if (const core::VeskError* again = error_of(after)) {
    return "The previous database could not be opened again: " + again->message;
  }
  return "The connection is closed.";
}

MethodResult database_switch_reply(const engine::EngineState& engine, std::string_view key,
                                   std::string_view database, const std::optional<std::string>& previous,
                                   const engine::DatabaseSwitchOutcome& outcome) {
  if (std::holds_alternative<Outcome::Switched>(outcome.value)) return state_reply(engine, key);
  if (const auto* refused = std::get_if<Outcome::Refused>(&outcome.value)) {
    // NotFound keeps its own kind, so it can be told from a refusal; other errors keep only their
    // message.
    if (refused->error.kind == core::ErrorKind::NotFound) return std::unexpected(ErrorDto::from_error(refused->error));
    return std::unexpected(ErrorDto::refused(refused->error.message));
  }
  if (const auto* asked = std::get_if<Outcome::NeedsConsent>(&outcome.value)) {
    const engine::UnsavedWorkCounts& counts = asked->counts;
    engine::UnsavedWork work{.tabs = counts.tabs,
                             .transactions = counts.transactions,
                             .edits = counts.edits,
                             .running = counts.running,
                             .staged = {counts.tables, counts.changes, counts.saving}};
    return std::unexpected(refused_close_error(work));
  }
  // Failed is the one alternative left here. A new alternative needs its own branch above, or
  // `std::get` throws.
  return std::unexpected(failure_reply(engine, key, database, previous, std::get<Outcome::Failed>(outcome.value)));
}

}  // namespace vesk::server
