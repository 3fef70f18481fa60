/*
 * Turns a saved connection into an open core handle and publishes the result in the sessions
 * registry. A connect begins an attempt with a generation, runs the open loop, then registers the
 * handle or closes it when a newer generation has overtaken it. Store and secret reads go to the
 * blocking pool, and core requests are awaited as replies. Until registration the handle sits in a
 * slot shared with a guard, so an attempt dropped halfway can still close it. Code that closes the
 * handle itself must also empty that slot.
 */
#include "engine/sessions/connect_connection.h"

#include <exception>
#include <utility>

#include "base/async/task.h"
#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "core/bridge/core_client.h"
#include "engine/connections/connect_settings.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/effective_label.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/current_database.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/connection_rows.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

core::VeskError worker_stopped() { return core::VeskError::other("The database worker stopped"); }

// Used for handles that were never registered as open; registered ones go through
// release_core_handle instead.
void close_in_core(const base::UnboundedSender<core::CoreMessage>& requests, std::uint64_t handle) {
  // Nobody waits for a close: the reply slot is dropped at once.
  core::send_core_request(requests, core::requests::CloseConnection{.connection = handle});
}

// A name made only of white space counts as none, so both an absent database and "  " make the
// open ask the server for its current one.
bool names_no_database(const std::optional<std::string>& database) {
  return !database || base::trim_white_space(*database).empty();
}

// Failures a later attempt may not meet again.
bool may_pass(core::ErrorKind kind) {
  using K = core::ErrorKind;
  return kind == K::Unreachable || kind == K::Tls || kind == K::Lost || kind == K::Retryable;
}

// What the open needs before it asks the core, all read off the runtime's
// workers: the store and the secret store block.
struct Prepared {
  SavedConnection saved;       // as stored
  SavedConnection connection;  // the run-time database and its flag applied
  core::ConnectionSpec spec;
  SavedSecrets secrets;
};

// Runs on the blocking pool and reads everything afresh on each call, so a second round of the
// open sees a database remembered by the first. Exceptions are turned into an error result here.
core::Result<Prepared> prepare_open(const EngineState& engine, const std::string& connection_id) {
  try {
    auto saved = find_saved_connection(engine, connection_id);
    if (!saved) return std::unexpected(std::move(saved.error()));
    Prepared prepared;
    // Copied before the move below, because the legacy environment step needs the record without
    // the run-time database applied.
    prepared.saved = *saved;
    prepared.connection = std::move(*saved);
    // Must come before the spec is built, since the spec takes its database and read-only flag
    // from this record.
    apply_current_database(engine, prepared.connection);
    prepared.spec = connect_spec_for(current_settings(engine).connections.require_ssl, prepared.connection);
    // Stays empty for a connection without SSH, which tells the secret lookup that there is no SSH
    // method to read for.
    std::optional<SshAuth::Method> ssh_method;
    if (prepared.connection.ssh) ssh_method = prepared.connection.ssh->auth.method;
    auto secrets = read_saved_secret(*engine.store, prepared.connection.id, ssh_method, prepared.spec.engine);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    prepared.secrets = std::move(*secrets);
    return prepared;
  } catch (const std::exception&) {
    return std::unexpected(worker_stopped());
  }
}

// A connection kept from an older release may carry its environment on the
// connection only: the database it lands on first takes that environment as
// its own row. Every failure here is dropped; the open goes on.
void settle_legacy_environment(const EngineState& engine, const SavedConnection& saved, std::string_view key,
                               const std::string& database) {
  Store& store = *engine.store;
  const std::string id(connection_id_of_key(key));
  auto pending = store.legacy_env_pending(id);
  if (!pending || !*pending) return;
  // Only the call that really cleared the mark goes on, so the environment is carried over once
  // even if two opens get here together.
  auto cleared = store.clear_legacy_env_pending(id);
  if (!cleared || !*cleared) return;
  auto row = store.connection_database(id, database);
  // A lookup that failed or a row that already exists ends the step; an environment set on the
  // database itself is never overwritten.
  if (!row || *row) return;
  (void)store.update_connection_database(id, database, saved.env, saved.read_only);
}

}  // namespace

void OpenedHandleSlot::put(std::uint64_t handle) {
  std::lock_guard guard(mutex_);
  handle_ = handle;
}

// Hands the handle out once: after put(7) the first take gives 7 and the next gives none, so two
// parties taking from the slot cannot both close it.
std::optional<std::uint64_t> OpenedHandleSlot::take() {
  std::lock_guard guard(mutex_);
  return std::exchange(handle_, std::nullopt);
}

ConnectAttemptGuard::ConnectAttemptGuard(std::string connection_id, base::UnboundedSender<core::CoreMessage> requests,
                                         std::shared_ptr<OpenedHandleSlot> slot,
                                         std::shared_ptr<SessionsRegistry> sessions, std::uint64_t generation)
    : connection_id_(std::move(connection_id)),
      requests_(std::move(requests)),
      slot_(std::move(slot)),
      sessions_(std::move(sessions)),
      generation_(generation) {}

// Runs when the connect's coroutine is destroyed while waiting, or on any other exit without
// disarm(). The slot may be empty, when the core had not answered yet; then only the attempt is
// ended.
ConnectAttemptGuard::~ConnectAttemptGuard() {
  if (!sessions_) return;
  if (auto handle = slot_->take()) close_in_core(requests_, *handle);
  // The generation goes along so that an attempt already replaced by a close or a newer connect
  // does not overwrite the newer state.
  sessions_->finish_attempt(
      connection_id_, generation_,
      ConnectionState{ConnectionState::Failed{
          core::VeskError::other("The connection attempt was interrupted before it finished")}});
  sessions_.reset();
}

core::VeskError fail_after_open(const EngineState& engine, std::uint64_t handle, OpenedHandleSlot& slot,
                                core::VeskError error) {
  close_in_core(engine.core.requests, handle);
  // Without this the armed guard would find the handle later and close it a second time.
  slot.take();
  return error;
}

void record_handle_kind(const EngineState& engine, std::uint64_t handle, core::EngineKind kind) {
  engine.sessions->record_handle_kind(handle, kind);
}

// Called once the new handle is published. With handles 5, 7 and 9, 7 kept and one staged table on
// 9, only 5 is released.
void release_other_handles(const EngineState& engine, std::string_view connection_id, std::uint64_t kept) {
  for (std::uint64_t handle : handles_of_connection(engine, connection_id)) {
    if (handle == kept) continue;
    if (staged_work_of_handle(engine, handle).tables != 0) continue;
    (void)release_core_handle(engine, handle);
  }
}

// Runs as a task of its own, so it outlives an open that is dropped while the core is still
// connecting. A failed send means the receiver is gone, and this task is then the last one to know
// the handle.
base::Async<void> forward_open_reply(base::UnboundedSender<core::CoreMessage> requests,
                                     core::requests::OpenConnection request,
                                     base::OneshotSender<core::Result<core::OpenedConnection>> outcome) {
  core::CoreReplyReceiver reply = core::send_core_request(requests, core::CoreRequest(std::move(request)));
  core::Result<core::OpenedConnection> opened =
      core::reply_as<core::OpenedConnection>(co_await core::await_core_reply(std::move(reply)));
  // Read before the result is moved into the send, since it is needed afterwards if the send
  // fails.
  const std::optional<std::uint64_t> handle = opened ? std::optional(opened->connection) : std::nullopt;
  if (!outcome.send(std::move(opened)) && handle) close_in_core(requests, *handle);
}

base::Async<OpenOutcome> open_core_connection(EngineContext engine, std::string connection_id,
                                              std::uint64_t generation,
                                              std::optional<std::string> accepted_fingerprint,
                                              std::shared_ptr<OpenedHandleSlot> slot) {
  // Usually one round. A further round follows only when the server's current database turns out
  // to need another read-only mode than the one used.
  for (;;) {
    auto prepare = [engine, connection_id] { return prepare_open(*engine, connection_id); };
    core::Result<Prepared> prepared = co_await base::run_blocking(std::move(prepare));
    if (!prepared) co_return OpenOutcome{std::move(prepared.error())};

    // The reads above may have waited while a close or a newer connect took over; checking here
    // avoids opening a core connection nobody wants.
    if (!engine->sessions->is_current_attempt(connection_id, generation)) {
      co_return OpenOutcome{OpenOutcome::Superseded{}};
    }

    core::requests::OpenConnection request;
    // Secrets are moved out because each round reads its own; the spec and the fingerprint are
    // copied because they are needed again below or in a further round.
    request.open.password = std::move(prepared->secrets.password);
    request.open.ssh_secret = std::move(prepared->secrets.ssh_secret);
    request.open.approved_fingerprint = accepted_fingerprint;
    request.open.spec = prepared->spec;
    auto [sender, receiver] = base::oneshot_channel<core::Result<core::OpenedConnection>>();
    base::spawn(engine->executor, forward_open_reply(engine->core.requests, std::move(request), std::move(sender)));
    std::optional<core::Result<core::OpenedConnection>> answer = co_await receiver.recv();
    // The forwarding task ended without sending an answer.
    if (!answer) co_return OpenOutcome{worker_stopped()};
    if (!*answer) co_return OpenOutcome{std::move(answer->error())};

    const std::uint64_t handle = (*answer)->connection;
    // Stored before the next wait, so a drop during the listings below lets the guard close the
    // handle.
    slot->put(handle);
    core::requests::ListTables list_tables{.connection = handle};
    auto listing = co_await ask_core_for(*engine, list_tables);
    if (!listing) co_return OpenOutcome{fail_after_open(*engine, handle, *slot, std::move(listing.error()))};

    std::optional<std::string> current;
    if (prepared->spec.engine != core::EngineKind::Sqlite && names_no_database(prepared->spec.database)) {
      core::requests::ListDatabases list_databases{.connection = handle};
      auto databases = co_await ask_core_for(*engine, list_databases);
      // A failed database list does not fail the open: the current database stays unknown and the
      // read-only check is skipped.
      if (databases) {
        for (const core::DatabaseEntry& entry : *databases) {
          if (entry.current) {
            // Copied, not moved, because the whole list goes to the registry after the loop.
            current = entry.name;
            break;
          }
        }
        engine->sessions->remember_databases(prepared->connection.id, std::move(*databases));
      }
    }

    if (current) {
      auto check = [engine, saved = prepared->saved, connection = prepared->connection, database = *current] {
        settle_legacy_environment(*engine, saved, connection.id, database);
        return effective_database_label(*engine, connection, database).read_only;
      };
      const bool read_only = co_await base::run_blocking(std::move(check));
      // For example, the open used read_only false because no database was named, and the label of
      // the current database says true: this handle is closed and the loop starts over.
      if (read_only != prepared->spec.read_only) {
        // Opened with the wrong read-only mode: remember the database, so the
        // next round opens it with its own flag.
        engine->sessions->set_current_database(prepared->connection.id, *current);
        close_in_core(engine->core.requests, handle);
        // Emptied so the guard cannot close this handle again while the next round is still
        // preparing.
        slot->take();
        continue;
      }
    }

    OpenOutcome::Opened opened;
    opened.connection = std::move(prepared->connection);
    opened.spec = std::move(prepared->spec);
    opened.handle = handle;
    opened.facts = std::move((*answer)->facts);
    // Counted before the listing is moved away on the next line.
    opened.facts.table_count = listing->size();
    opened.listing = std::move(*listing);
    opened.current_database = std::move(current);
    co_return OpenOutcome{std::move(opened)};
  }
}

base::Async<core::Result<SavedConnection>> load_saved_connection(EngineContext engine, std::string key) {
  auto lookup = [engine, key]() -> core::Result<SavedConnection> {
    try {
      return find_saved_connection(*engine, key);
    } catch (const std::exception&) {
      return std::unexpected(worker_stopped());
    }
  };
  co_return co_await base::run_blocking(std::move(lookup));
}

base::Async<core::Result<ConnectionState>> connect_connection(EngineContext engine, std::string connection_id,
                                                              std::optional<std::string> accepted_fingerprint,
                                                              ConnectMode mode) {
  // Looked up before the attempt begins, so an unknown key leaves the registry untouched.
  if (auto found = co_await load_saved_connection(engine, connection_id); !found) {
    co_return std::unexpected(std::move(found.error()));
  }

  SessionsRegistry& sessions = *engine->sessions;
  const SessionsRegistry::BeginOutcome begun = sessions.begin_connecting(connection_id);
  // A state instead of a generation means no new attempt was begun; the caller gets that state and
  // nothing is opened.
  if (const auto* state = std::get_if<ConnectionState>(&begun)) co_return *state;
  const std::uint64_t generation = std::get<std::uint64_t>(begun);

  auto slot = std::make_shared<OpenedHandleSlot>();
  ConnectAttemptGuard guard(connection_id, engine->core.requests, slot, engine->sessions, generation);
  OpenOutcome outcome = co_await open_core_connection(engine, connection_id, generation, accepted_fingerprint, slot);

  if (auto* error = std::get_if<core::VeskError>(&outcome.value)) {
    // The open has already closed any handle it got, and the real error is published below, so the
    // guard must not report an interruption.
    guard.disarm();
    // An Unreachable error gives Lost in a background connect and Failed in an interactive one; an
    // error outside may_pass gives Failed in both.
    ConnectionState failed = mode == ConnectMode::Background && may_pass(error->kind)
                                 ? ConnectionState{ConnectionState::Lost{std::move(*error)}}
                                 : ConnectionState{ConnectionState::Failed{std::move(*error)}};
    sessions.finish_attempt(connection_id, generation, std::move(failed));
    co_return sessions.connection_state(connection_id);
  }
  if (std::holds_alternative<OpenOutcome::Superseded>(outcome.value)) {
    guard.disarm();
    co_return sessions.connection_state(connection_id);
  }

  auto& opened = std::get<OpenOutcome::Opened>(outcome.value);
  // The database used: the server's current one, remembered for every
  // later open, when the connection names none.
  std::optional<std::string> database = opened.spec.database;
  // With a blank name in the spec and "shop" current on the server, the handle is registered under
  // "shop".
  if (opened.current_database && names_no_database(opened.spec.database)) database = opened.current_database;
  // The label reads the store; the guard stays armed over that wait, so a
  // connect dropped there still closes the handle.
  auto read_label = [engine, connection = opened.connection, database] {
    return effective_database_label(*engine, connection, database);
  };
  const EffectiveLabel label = co_await base::run_blocking(std::move(read_label));
  guard.disarm();
  // From here this function owns the handle, and each path below registers or closes it.
  slot->take();

  // From here on nothing waits, so the handle is registered or closed.
  if (!sessions.is_current_attempt(connection_id, generation)) {
    // Closed directly, as the handle is not registered yet.
    close_in_core(engine->core.requests, opened.handle);
    co_return sessions.connection_state(connection_id);
  }
  record_handle_kind(*engine, opened.handle, opened.spec.engine);
  if (opened.current_database && names_no_database(opened.spec.database)) {
    sessions.set_current_database(connection_id, *opened.current_database);
  }
  insert_open_handle(*engine, opened.handle, opened.connection, database, label);
  // The listing is copied here because it is moved into the last-session step further down.
  ConnectionState open{ConnectionState::Open{opened.handle, opened.facts, opened.listing}};
  // A refusal means the attempt is no longer current. The handle is registered by now, so it is
  // released rather than just closed.
  if (!sessions.finish_attempt(connection_id, generation, std::move(open))) {
    (void)release_core_handle(*engine, opened.handle);
    co_return sessions.connection_state(connection_id);
  }
  // Done only after the new handle is published, so a refused attempt leaves the older handles
  // alone.
  release_other_handles(*engine, connection_id, opened.handle);
  auto remember = [engine, connection_id, listing = std::move(opened.listing)] {
    remember_in_last_session(*engine, connection_id, listing);
  };
  co_await base::run_blocking(std::move(remember));
  // Read again instead of returning the state built above, because a close may have come while the
  // last session was being written.
  co_return sessions.connection_state(connection_id);
}

}  // namespace vesk::engine
