/*
 * Builds the replies about opening a connection and its state. connect_reply visits the outcome of
 * an attempt: a finished connection becomes an encoded result, the other outcomes become errors.
 * The state reply is put together from the engine's view, the saved connection and the facts that
 * open_database_facts reads from the open session.
 */
#include "server/wire/connection_replies.h"

#include "engine/connections/saved_connection.h"
#include "engine/sessions/connection_state.h"
#include "engine/sessions/open_handles.h"
#include "server/wire/connect_failure.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

namespace {

using Reply = std::expected<base::json::Value, ErrorDto>;

// Holds references only, so it must not outlive the arguments of connect_reply, which uses it as a
// temporary for a single visit.
struct OutcomeVisitor {
  const engine::EngineState& engine;
  const std::optional<engine::SavedConnection>& saved;

  Reply operator()(const connect_outcome::Cancelled&) const {
    ErrorDto error;
    error.kind = "cancelled";
    error.message = "The connection was closed while it was opening";
    return std::unexpected(std::move(error));
  }
  Reply operator()(const connect_outcome::AlreadyConnecting&) const {
    return std::unexpected(ErrorDto::refused("This connection is already connecting"));
  }
  Reply operator()(const connect_outcome::Failed& failed) const {
    // When no connection was saved, a null pointer is passed and the error goes out without the
    // settings advice.
    return std::unexpected(explain_connect_failure(failed.error, saved ? &*saved : nullptr));
  }
  Reply operator()(const connect_outcome::Connected& connected) const {
    // The lookup takes the registry's lock and gives it back before anything
    // is encoded.
    const engine::SessionInfo info = engine::open_session_info(engine, connected.conn);
    // conn, version and table count come from the outcome; only the state is looked up in the
    // engine at this point.
    return to_reply_value(
        ConnectResult{connected.conn, connected.version, connected.table_count, session_state_dto(info)});
  }
};

}  // namespace

Reply connect_reply(const engine::EngineState& engine, const ConnectOutcome& outcome,
                    const std::optional<engine::SavedConnection>& saved) {
  return std::visit(OutcomeVisitor{engine, saved}, outcome);
}

OpenDatabaseFacts open_database_facts(const engine::EngineState& engine, std::uint64_t handle) {
  OpenDatabaseFacts facts;
  // If the engine finds no open session for the handle, the facts keep their initial values; that
  // is not reported as an error. The database name can be moved out because open is a local
  // result.
  if (auto open = engine::open_session_database(engine, handle)) {
    facts.database = std::move(open->database);
    facts.env = open->environment;
    facts.read_only = open->read_only;
  }
  return facts;
}

base::json::Value encode_connection_state_reply(const engine::ConnectionStateView& view,
                                                const engine::SavedConnection* saved, const OpenDatabaseFacts& open) {
  // saved may be null and is handed on as it is. The event and the state come from the same view,
  // so they belong together.
  return to_reply_value(connection_state_dto(view.event, view.state, saved, open));
}

const ReplyOps& ReplyOf<ConnectResult>::ops() {
  using R = ConnectResult;
  // "state" is a nested record with its own ops(), not a word.
  static const ReplyRecordType type({reply_field<&R::conn>("conn"), reply_field<&R::version>("version"),
                                     reply_field<&R::table_count>("tableCount"), reply_field<&R::state>("state")});
  return type.ops;
}

}  // namespace vesk::server
