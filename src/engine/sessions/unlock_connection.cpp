/*
 * Makes a read-only handle editable by opening a second, writable connection from its saved
 * settings and secrets and storing that connection in the handle's editing lock. The lock goes
 * from Locked or UnlockFailed to Unlocking, and then to Unlocked or UnlockFailed. The handle
 * table's mutex is not held across an await, so the record can change or vanish meanwhile; a
 * generation number taken at the start shows at the end whether this attempt may still write its
 * result.
 */
#include "engine/sessions/unlock_connection.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/async/task.h"
#include "base/runtime/run_blocking.h"
#include "core/bridge/core_client.h"
#include "engine/connections/connect_settings.h"
#include "engine/sessions/connect_connection.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/connection_rows.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// A snapshot of the record taken under the table mutex, so the later steps need no access to a
// record that may be gone by then.
struct Attempt {
  std::string connection_id;
  SavedConnection settings;
  std::uint64_t generation = 0;
};

struct Prepared {
  core::ConnectionSpec spec;
  SavedSecrets secrets;
};

core::Result<Prepared> prepare_unlock(const EngineState& engine, const Attempt& attempt) {
  try {
    Prepared prepared;
    prepared.spec = connect_spec_for(current_settings(engine).connections.require_ssl, attempt.settings);
    // Cleared whatever the settings gave, since this connection is the one that edits.
    prepared.spec.read_only = false;
    // The first connection's forward holds its local port; the writable one
    // takes any free port.
    if (prepared.spec.ssm) prepared.spec.ssm->local_port = std::nullopt;
    std::optional<SshAuth::Method> ssh_method;
    // Without SSH settings the method stays empty, and the secret lookup is told so.
    if (attempt.settings.ssh) ssh_method = attempt.settings.ssh->auth.method;
    auto secrets = read_saved_secret(*engine.store, attempt.connection_id, ssh_method, prepared.spec.engine);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    prepared.secrets = std::move(*secrets);
    return prepared;
  } catch (const std::exception&) {
    // Given back as a result so that the caller still reaches the step that moves the lock to
    // UnlockFailed.
    return std::unexpected(core::VeskError::other("The database worker stopped"));
  }
}

// A waiter that goes away mid-unlock must not leave the handle `Unlocking`
// for good: that state refuses every later unlock.
class UnlockingGuard {
 public:
  // Keeps a plain pointer: the guard is a local of the coroutine, whose engine parameter is
  // destroyed after it.
  UnlockingGuard(EngineState& engine, std::uint64_t handle, std::uint64_t generation)
      : engine_(&engine), handle_(handle), generation_(generation) {}
  UnlockingGuard(const UnlockingGuard&) = delete;
  UnlockingGuard& operator=(const UnlockingGuard&) = delete;
  ~UnlockingGuard() {
    if (!engine_) return;
    auto& table = engine_->sessions->handles();
    std::lock_guard guard(table.mutex);
    auto it = table.records.find(handle_);
    // Another generation means the lock no longer belongs to this attempt: a guard made with 4
    // leaves a record at 5 alone.
    if (it == table.records.end() || it->second.relock_generation != generation_) return;
    if (std::holds_alternative<EditingLock::Unlocking>(it->second.lock.value)) it->second.lock = EditingLock{};
  }
  void disarm() { engine_ = nullptr; }

 private:
  EngineState* engine_;
  std::uint64_t handle_;
  std::uint64_t generation_;
};

}  // namespace

base::Async<core::Result<SessionInfo>> unlock_connection(EngineContext engine, std::uint64_t handle) {
  std::optional<Attempt> attempt;
  {
    auto& table = engine->sessions->handles();
    std::lock_guard guard(table.mutex);
    auto it = table.records.find(handle);
    if (it == table.records.end() || it->second.lost) {
      co_return std::unexpected(core::VeskError(core::ErrorKind::Lost, "That connection is closed"));
    }
    OpenHandle& record = it->second;
    const bool closed_or_failed = std::holds_alternative<EditingLock::Locked>(record.lock.value) ||
                                  std::holds_alternative<EditingLock::UnlockFailed>(record.lock.value);
    // A handle that is writable anyway, being unlocked or already unlocked gets no attempt; the
    // caller then receives its current session info, not an error.
    if (record.read_only && closed_or_failed) {
      // The attempt carries the raised number. If the record was at 3, both now hold 4, and
      // whatever still carries 3 no longer matches.
      ++record.relock_generation;
      record.lock.value = EditingLock::Unlocking{};
      attempt = Attempt{record.connection_id, record.settings, record.relock_generation};
    }
  }
  if (!attempt) co_return open_session_info(*engine, handle);
  // Made after the mutex scope has closed, because its destructor takes the same mutex.
  UnlockingGuard unlocking(*engine, handle, attempt->generation);

  auto prepare = [engine, attempt = *attempt] { return prepare_unlock(*engine, attempt); };
  core::Result<Prepared> prepared = co_await base::run_blocking(std::move(prepare));
  // Assigned on each path below before it is read.
  core::Result<core::OpenedConnection> opened = std::unexpected(core::VeskError::other(""));
  if (!prepared) {
    opened = std::unexpected(std::move(prepared.error()));
  } else {
    core::requests::OpenConnection request;
    request.open.password = std::move(prepared->secrets.password);
    request.open.ssh_secret = std::move(prepared->secrets.ssh_secret);
    request.open.spec = std::move(prepared->spec);
    // The forwarder closes the writable connection when this task is gone
    // by the time the core answers.
    auto [sender, receiver] = base::oneshot_channel<core::Result<core::OpenedConnection>>();
    base::spawn(engine->executor, forward_open_reply(engine->core.requests, std::move(request), std::move(sender)));
    // An empty answer means the sender went away without replying; it is treated as a failed open.
    std::optional<core::Result<core::OpenedConnection>> answer = co_await receiver.recv();
    if (answer) {
      opened = std::move(*answer);
    } else {
      opened = std::unexpected(core::VeskError::other("The database worker stopped"));
    }
  }

  bool current = false;
  {
    auto& table = engine->sessions->handles();
    std::lock_guard guard(table.mutex);
    auto it = table.records.find(handle);
    // All three must hold before the lock is written: the record exists, its connection is not
    // lost, and no later step has raised the generation.
    current = it != table.records.end() && !it->second.lost && it->second.relock_generation == attempt->generation;
    if (current) {
      if (opened) {
        it->second.lock.value = EditingLock::Unlocked{opened->connection};
      } else {
        it->second.lock.value = EditingLock::UnlockFailed{opened.error()};
      }
    }
  }
  // The lock has been settled above, or is no longer this attempt's to touch, so the guard has
  // nothing left to undo.
  unlocking.disarm();
  if (!current) {
    // The new connection was stored nowhere, so it has to be closed here or it would stay open
    // with no record of it. The reply then describes the handle as it is now, and an open error is
    // dropped.
    if (opened) core::send_core_request(engine->core.requests, core::requests::CloseConnection{opened->connection});
    co_return open_session_info(*engine, handle);
  }
  // The timer is armed only when there is a writable connection to lock again, while the tables
  // are refreshed on failure too, as the lock state changed either way.
  if (opened) rearm_relock_timer(engine, handle);
  refresh_connection_tables(*engine, handle);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return open_session_info(*engine, handle);
}

}  // namespace vesk::engine
