#include "engine/sessions/open_handles.h"

#include <algorithm>

#include "base/async/task.h"
#include "core/bridge/core_client.h"
#include "engine/connections/effective_label.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/work_in_flight.h"
#include "engine/store/clock.h"

namespace vesk::engine {

namespace {

using HandleLock = std::lock_guard<std::mutex>;

OpenHandle* find_record(SessionsRegistry::HandleTable& table, std::uint64_t handle) {
  auto it = table.records.find(handle);
  return it == table.records.end() ? nullptr : &it->second;
}

SessionInfo info_of(const OpenHandle* record) {
  if (!record) return SessionInfo{"", "That connection is closed", EditingAccess::Unavailable, false};
  SessionInfo info;
  info.environment = std::string(environment_text(record->environment_shown));
  if (record->lost) {
    info.detail = "The connection to the database was lost";
    info.access = EditingAccess::Unavailable;
    info.read_only = record->read_only;
    return info;
  }
  if (!record->read_only) {
    info.access = EditingAccess::Writable;
    return info;
  }
  info.read_only = true;
  if (record->lock.if_unlocked()) {
    info.access = EditingAccess::Writable;
    return info;
  }
  info.access = EditingAccess::Locked;
  if (const auto* failed = std::get_if<EditingLock::UnlockFailed>(&record->lock.value)) {
    info.detail = failed->error.message;
  }
  return info;
}

void stop_timer(OpenHandle& record) {
  if (record.relock_timer) record.relock_timer->abort();
  record.relock_timer.reset();
}

void close_in_core(const EngineState& engine, std::uint64_t handle) {
  // Nobody waits for a close: the reply slot is dropped at once.
  core::send_core_request(engine.core.requests, core::requests::CloseConnection{.connection = handle});
}

}  // namespace

void insert_open_handle(const EngineState& engine, std::uint64_t handle, const SavedConnection& connection,
                        const std::optional<std::string>& database) {
  insert_open_handle(engine, handle, connection, database, effective_database_label(engine, connection, database));
}

void insert_open_handle(const EngineState& engine, std::uint64_t handle, const SavedConnection& connection,
                        const std::optional<std::string>& database, const EffectiveLabel& label) {
  OpenHandle record;
  record.settings = connection;
  if (database && connection.engine != core::EngineKind::Sqlite) record.settings.database = database;
  record.connection_id = connection.id;
  record.database = database;
  record.read_only = connection.read_only;
  record.environment = label.environment;
  record.environment_shown = label.environment.value_or(Environment::Dev);
  auto& table = engine.sessions->handles();
  HandleLock guard(table.mutex);
  // A replaced record's timer is detached with it, not stopped: it wakes to
  // a changed generation or lock and does nothing.
  table.records.insert_or_assign(handle, std::move(record));
}

std::vector<std::pair<std::uint64_t, std::string>> list_open_handles(const EngineState& engine) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  {
    auto& table = engine.sessions->handles();
    HandleLock guard(table.mutex);
    out.reserve(table.records.size());
    for (const auto& [handle, record] : table.records) out.emplace_back(handle, record.connection_id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint64_t> handles_of_connection(const EngineState& engine, std::string_view connection_id) {
  std::vector<std::uint64_t> out;
  {
    auto& table = engine.sessions->handles();
    HandleLock guard(table.mutex);
    for (const auto& [handle, record] : table.records) {
      if (record.connection_id == connection_id) out.push_back(handle);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> connection_id_of_handle(const EngineState& engine, std::uint64_t handle) {
  auto& table = engine.sessions->handles();
  HandleLock guard(table.mutex);
  const OpenHandle* record = find_record(table, handle);
  if (!record) return std::nullopt;
  return record->connection_id;
}

SessionInfo open_session_info(const EngineState& engine, std::uint64_t handle) {
  auto& table = engine.sessions->handles();
  HandleLock guard(table.mutex);
  return info_of(find_record(table, handle));
}

EditingAccess editing_lock_state(const EngineState& engine, std::uint64_t handle) {
  auto& table = engine.sessions->handles();
  HandleLock guard(table.mutex);
  const OpenHandle* record = find_record(table, handle);
  if (!record || record->lost) return EditingAccess::Unavailable;
  if (record->read_only && !record->lock.if_unlocked()) return EditingAccess::Locked;
  return EditingAccess::Writable;
}

std::optional<OpenSessionDatabase> open_session_database(const EngineState& engine, std::uint64_t handle) {
  auto& table = engine.sessions->handles();
  HandleLock guard(table.mutex);
  const OpenHandle* record = find_record(table, handle);
  if (!record) return std::nullopt;
  return OpenSessionDatabase{record->database, record->environment, record->read_only};
}

std::optional<std::uint64_t> editing_allowed(const EngineState& engine, std::uint64_t handle) {
  auto& table = engine.sessions->handles();
  HandleLock guard(table.mutex);
  const OpenHandle* record = find_record(table, handle);
  if (!record || record->lost) return std::nullopt;
  if (!record->read_only) return handle;
  if (const auto* unlocked = record->lock.if_unlocked()) return unlocked->writable_handle;
  return std::nullopt;
}

void set_handle_env(const EngineState& engine, std::uint64_t handle, std::optional<Environment> environment) {
  {
    auto& table = engine.sessions->handles();
    HandleLock guard(table.mutex);
    OpenHandle* record = find_record(table, handle);
    if (!record) return;
    record->environment = environment;
    record->environment_shown = environment.value_or(Environment::Dev);
  }
  refresh_connection_tables(engine, handle);
}

void relock_handle(const EngineState& engine, std::uint64_t handle) {
  std::optional<std::uint64_t> writable;
  bool access_changed = false;
  {
    auto& table = engine.sessions->handles();
    HandleLock guard(table.mutex);
    OpenHandle* record = find_record(table, handle);
    if (!record) return;
    const SessionInfo before = info_of(record);
    if (const auto* unlocked = record->lock.if_unlocked()) writable = unlocked->writable_handle;
    record->lock = EditingLock{};
    ++record->relock_generation;
    stop_timer(*record);
    access_changed = info_of(record) != before;
  }
  if (writable) close_in_core(engine, *writable);
  if (access_changed) refresh_connection_tables(engine, handle);
}

void rearm_relock_timer(const EngineContext& engine, std::uint64_t handle) {
  const SessionsRegistry::RelockInterval interval = engine->sessions->relock_interval();
  auto& table = engine->sessions->handles();
  HandleLock guard(table.mutex);
  OpenHandle* record = find_record(table, handle);
  if (!record || !record->read_only || !record->lock.if_unlocked()) return;
  // The timer replaced carries the same generation, so it would still act:
  // it must be stopped, not left to find itself stale.
  stop_timer(*record);
  if (!interval) return;
  record->relock_timer =
      base::spawn(engine->executor, run_relock_timer(engine, handle, record->relock_generation, *interval));
}

void mark_handle_lost(const EngineState& engine, std::uint64_t handle) {
  {
    auto& table = engine.sessions->handles();
    HandleLock guard(table.mutex);
    OpenHandle* record = find_record(table, handle);
    if (!record || record->lost) return;
    record->lost = true;
    stop_timer(*record);
  }
  refresh_connection_tables(engine, handle);
}

base::Async<void> run_relock_timer(std::weak_ptr<EngineState> weak, std::uint64_t handle, std::uint64_t generation,
                                   std::chrono::steady_clock::duration interval) {
  std::shared_ptr<Clock> clock;
  if (auto engine = weak.lock()) clock = engine->clock;
  if (!clock) co_return;
  co_await clock->sleep(interval);
  clock.reset();
  EngineContext engine = weak.lock();
  if (!engine) co_return;
  // Busy work is looked at before the handle lock is taken: the handle lock
  // is never held together with another table's lock.
  const bool busy = engine->tables->handle_has_saving_table(handle) || engine->work->handle_is_applying(handle);
  {
    auto& table = engine->sessions->handles();
    HandleLock guard(table.mutex);
    OpenHandle* record = find_record(table, handle);
    if (!record || record->relock_generation != generation || !record->lock.if_unlocked()) co_return;
    // Dropping this task's own handle only detaches it.
    record->relock_timer.reset();
  }
  if (busy) {
    rearm_relock_timer(engine, handle);
  } else {
    relock_handle(*engine, handle);
  }
}

bool mark_connection_lost(const EngineState& engine, std::string_view connection_id, std::uint64_t handle,
                          core::VeskError error) {
  if (!engine.sessions->mark_open_lost(connection_id, handle, std::move(error))) return false;
  relock_handle(engine, handle);
  mark_handle_lost(engine, handle);
  close_in_core(engine, handle);
  return true;
}

void forget_table_view(const EngineState& engine, std::uint64_t handle, const TableKey& table) {
  engine.tables->remove_view(handle, table);
  engine.tables->remove_kept_draft(handle, table);
}

}  // namespace vesk::engine
