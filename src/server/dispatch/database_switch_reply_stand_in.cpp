/*
 * Words the result of a database switch for the request that asked for it. `database_switch_reply`
 * tests the outcome's alternatives in turn and hands each to a helper or answers it directly.
 * Success reads the connection's present state from the registry, consent lists the work at stake
 * both as text and as counts, and failure joins the new database's error with the state the
 * connection was left in. The saved connection is read through `saved_of` in both the success and
 * the failure reply.
 */
#include "server/dispatch/database_switch_reply_stand_in.h"

#include <fmt/format.h>

#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/unsaved_work.h"
#include "server/wire/connect_failure.h"
#include "server/wire/connection_replies.h"

namespace vesk::server {

namespace {

using Outcome = engine::DatabaseSwitchOutcome;

// A failed look-up becomes an empty value, so a connection missing from the store still gets a
// reply, built with a null saved connection.
std::optional<engine::SavedConnection> saved_of(const engine::EngineState& engine, std::string_view key) {
  auto found = engine::find_saved_connection(engine, key);
  if (!found) return std::nullopt;
  return std::move(*found);
}

MethodResult state_reply(const engine::EngineState& engine, std::string_view key) {
  const engine::ConnectionStateView view = engine.sessions->connection_state_view(key);
  const std::optional<engine::SavedConnection> saved = saved_of(engine, key);
  OpenDatabaseFacts open;
  // Only an open connection has a handle to read facts from. The label id comes second because the
  // assignment before it replaces the whole record.
  if (const auto* opened = view.state.if_open()) {
    open = open_database_facts(engine, opened->handle);
    open.label_id = engine::connection_label_id(engine, key);
  }
  return encode_connection_state_reply(view, saved ? &*saved : nullptr, open);
}

// The same counts feed `work`, from which the sentences are made, and the fields of `unsaved`, so
// text and numbers agree. A count added to one must be added to the other.
ErrorDto consent_refusal(const engine::UnsavedWorkCounts& counts) {
  engine::UnsavedWork work{.tabs = counts.tabs,
                           .transactions = counts.transactions,
                           .edits = counts.edits,
                           .running = counts.running,
                           .staged = {counts.tables, counts.changes, counts.saving}};
  ErrorDto error = ErrorDto::refused(engine::close_consequences(work));
  UnsavedDto unsaved;
  unsaved.tabs = counts.tabs;
  unsaved.transactions = counts.transactions;
  unsaved.edits = counts.edits;
  unsaved.running = counts.running;
  unsaved.summary = engine::unsaved_summary(work);
  unsaved.consequences = engine::unsaved_consequences(work);
  unsaved.staged = StagedWorkDto{counts.tables, counts.changes, counts.saving};
  error.unsaved = std::move(unsaved);
  return error;
}

// Gives a pointer into `state`, not a copy; null when the state carries no error.
const core::VeskError* error_of(const engine::ConnectionState& state) {
  if (const auto* failed = std::get_if<engine::ConnectionState::Failed>(&state.value)) return &failed->error;
  if (const auto* lost = std::get_if<engine::ConnectionState::Lost>(&state.value)) return &lost->error;
  return nullptr;
}

ErrorDto failure_reply(const engine::EngineState& engine, std::string_view key, std::string_view database,
                       const std::optional<std::string>& previous, const Outcome::Failed& failed) {
  const core::VeskError* cause = error_of(failed.first);
  // Copied because the error is used for the explanation and again for the message, and a state
  // without an error needs a general text in its place.
  const core::VeskError error = cause ? *cause : core::VeskError::other("The database could not be opened");
  const std::optional<engine::SavedConnection> saved = saved_of(engine, key);
  ErrorDto reply = explain_connect_failure(error, saved ? &*saved : nullptr);
  reply.message = fmt::format("Could not switch to {}: {}", database, error.message);
  std::string sentence;
  // `failed.first` is the state from the new database, `failed.second` the state afterwards. An
  // open one means the connection is usable, an error means the previous database did not come
  // back, and anything else reads as closed.
  if (failed.second.if_open()) {
    sentence = previous ? fmt::format("The connection is still on {}.", *previous)
                        : std::string("The connection is still on its previous database.");
  } else if (const core::VeskError* again = error_of(failed.second)) {
    sentence = "The previous database could not be opened again: " + again->message;
  } else {
    sentence = "The connection is closed.";
  }
  // An explanation's own hint stays in front, parted by one space; without one, the sentence is
  // the whole hint.
  reply.hint = reply.hint ? *reply.hint + " " + sentence : sentence;
  return reply;
}

}  // namespace

MethodResult database_switch_reply(const engine::EngineState& engine, std::string_view key,
                                   std::string_view database, const std::optional<std::string>& previous,
                                   const engine::DatabaseSwitchOutcome& outcome) {
  if (std::holds_alternative<Outcome::Switched>(outcome.value)) return state_reply(engine, key);
  if (const auto* refused = std::get_if<Outcome::Refused>(&outcome.value)) {
    if (refused->error.kind == core::ErrorKind::NotFound) return std::unexpected(ErrorDto::from_error(refused->error));
    return std::unexpected(ErrorDto::refused(refused->error.message));
  }
  if (const auto* asked = std::get_if<Outcome::NeedsConsent>(&outcome.value)) {
    return std::unexpected(consent_refusal(asked->counts));
  }
  return std::unexpected(failure_reply(engine, key, database, previous, std::get<Outcome::Failed>(outcome.value)));
}

}  // namespace vesk::server
