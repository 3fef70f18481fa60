#pragma once
// Connecting a saved connection: the registry entry goes from closed,
// failed or lost through connecting to open or failed, and a core
// connection opened for an attempt that nobody wants any more is always
// closed again. Whoever gives up first closes it: the reply forwarder when
// the open was dropped before the core answered, the attempt guard when it
// was dropped after, and the connect itself when a close or a newer attempt
// overtook it (generations tell).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "base/async/oneshot.h"
#include "core/bridge/core_request.h"
#include "core/catalog/engine_records.h"
#include "core/engine/connection_settings.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/sessions/connection_state.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

class SessionsRegistry;

// The core handle an attempt holds from the core's opened reply until the
// attempt ends; emptied when the attempt closes the handle itself.
class OpenedHandleSlot {
 public:
  void put(std::uint64_t handle);
  std::optional<std::uint64_t> take();

 private:
  std::mutex mutex_;
  std::optional<std::uint64_t> handle_;
};

// Armed while the open runs. Dropped armed (its waiter went away), it closes
// the slot's handle and fails the attempt, when still current, with "The
// connection attempt was interrupted before it finished".
class ConnectAttemptGuard {
 public:
  ConnectAttemptGuard(std::string connection_id, base::UnboundedSender<core::CoreMessage> requests,
                      std::shared_ptr<OpenedHandleSlot> slot, std::shared_ptr<SessionsRegistry> sessions,
                      std::uint64_t generation);
  ConnectAttemptGuard(const ConnectAttemptGuard&) = delete;
  ConnectAttemptGuard& operator=(const ConnectAttemptGuard&) = delete;
  ~ConnectAttemptGuard();

  void disarm() { sessions_.reset(); }

 private:
  std::string connection_id_;
  base::UnboundedSender<core::CoreMessage> requests_;
  std::shared_ptr<OpenedHandleSlot> slot_;
  std::shared_ptr<SessionsRegistry> sessions_;  // present while armed
  std::uint64_t generation_ = 0;
};

// What one run of the open procedure came to.
struct OpenOutcome {
  struct Opened {
    // The saved connection as opened: the run-time database and its
    // read-only flag applied.
    SavedConnection connection;
    core::ConnectionSpec spec;
    std::uint64_t handle = 0;
    core::OpenFacts facts;
    std::vector<core::TableEntry> listing;
    // The server's current database, looked for only when the connection
    // names none.
    std::optional<std::string> current_database;
  };
  // A close or a newer attempt came first; nothing was opened.
  struct Superseded {};

  std::variant<Opened, Superseded, core::VeskError> value;
};

// How a connect was started. A background connect (the watchdog's) that
// fails for a reason that may pass leaves the connection Lost, so it is
// tried again later; an interactive one ends Failed.
enum class ConnectMode : std::uint8_t { Interactive, Background };

// Connects the saved connection (or open database) a key names and gives
// the key's state as the registry holds it afterwards, which tells apart an
// attempt already under way, a close during the open, a failure and a
// success. Only a key that names no saved connection is an error.
base::Async<core::Result<ConnectionState>> connect_connection(EngineContext engine, std::string connection_id,
                                                              std::optional<std::string> accepted_fingerprint,
                                                              ConnectMode mode = ConnectMode::Interactive);

// Opens the core connection of one attempt: settings, secrets (on the
// blocking pool), the open, the catalog listing and, for a connection that
// names no database, the server's current database. When that database's
// read-only flag differs from the one opened with, opens again with it.
base::Async<OpenOutcome> open_core_connection(EngineContext engine, std::string connection_id,
                                              std::uint64_t generation,
                                              std::optional<std::string> accepted_fingerprint,
                                              std::shared_ptr<OpenedHandleSlot> slot);

// The task that carries one open request to the core and its answer back.
// A reply of another kind, or none, reads "The database worker stopped";
// an opened connection that nobody waits for any more is closed.
base::Async<void> forward_open_reply(base::UnboundedSender<core::CoreMessage> requests,
                                     core::requests::OpenConnection request,
                                     base::OneshotSender<core::Result<core::OpenedConnection>> outcome);

// The saved connection (or open database) a key names, read on the blocking
// pool; a pool that fails reads "The database worker stopped".
base::Async<core::Result<SavedConnection>> load_saved_connection(EngineContext engine, std::string key);

// Closes `handle` (reply not awaited), empties the slot, gives `error`.
core::VeskError fail_after_open(const EngineState& engine, std::uint64_t handle, OpenedHandleSlot& slot,
                                core::VeskError error);

void record_handle_kind(const EngineState& engine, std::uint64_t handle, core::EngineKind kind);

// Releases the connection's other handles, except those still carrying
// staged table work, which stay open so no edit is lost.
void release_other_handles(const EngineState& engine, std::string_view connection_id, std::uint64_t kept);

}  // namespace vesk::engine
