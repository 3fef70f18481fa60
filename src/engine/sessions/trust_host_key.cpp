/*
 * Accepts the SSH host key that a failed connection waits on and connects again with its
 * fingerprint. For a changed key it checks the pending failure, forgets the old key on the
 * blocking pool, and only then takes the failure from the registry; an unknown key goes straight
 * to that last step. If nothing matching is pending, it returns an error and does not connect.
 */
#include "engine/sessions/trust_host_key.h"

#include <optional>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "core/ssh/host_key_info.h"
#include "engine/connections/host_keys.h"
#include "engine/sessions/connect_connection.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {
namespace {

core::VeskError nothing_waiting() {
  return core::VeskError::other("There is no host key waiting to be trusted for this connection");
}

// The changed key a failed connection waits on, when it is `fingerprint`.
std::optional<core::HostKeyInfo> pending_changed_key(const ConnectionState& state, const std::string& fingerprint) {
  const auto* failed = std::get_if<ConnectionState::Failed>(&state.value);
  if (!failed || failed->error.kind != core::ErrorKind::HostKeyChanged || !failed->error.host_key ||
      failed->error.host_key->fingerprint != fingerprint) {
    return std::nullopt;
  }
  return *failed->error.host_key;
}

}  // namespace

base::Async<core::Result<ConnectionState>> trust_host_key(EngineContext engine, core::CoreConfig known_hosts,
                                                          std::string connection_id, std::string fingerprint,
                                                          bool after_forget) {
  if (after_forget) {
    // A copy of the key, so host and port stay valid while the state changes during the forget.
    const std::optional<core::HostKeyInfo> key =
        pending_changed_key(engine->sessions->connection_state(connection_id), fingerprint);
    if (!key) co_return std::unexpected(nothing_waiting());
    auto forget = [known_hosts, host = key->host, port = key->port] {
      return forget_host_key(known_hosts, host, port);
    };
    core::Result<ForgetOutcome> forgotten = co_await base::run_blocking(std::move(forget));
    if (!forgotten) co_return std::unexpected(std::move(forgotten.error()));
    // Returns before the failure is taken, so this call leaves it pending and the owner can answer
    // again after editing the file.
    if (forgotten->still_in_user_file) {
      co_return std::unexpected(core::VeskError::other(
          "The old key is also in " + known_hosts_display_paths(known_hosts).second +
          ", which VESK does not edit. Remove this server's line there, then connect again."));
    }
  }
  // The state is checked again here: it may have changed during the forget.
  const core::ErrorKind kind = after_forget ? core::ErrorKind::HostKeyChanged : core::ErrorKind::HostKeyUnknown;
  // The kind follows the path taken, so a changed key is not accepted by a call that skipped the
  // forget.
  if (!engine->sessions->take_host_key_failure(connection_id, kind, fingerprint)) {
    co_return std::unexpected(nothing_waiting());
  }
  auto connecting = connect_connection(std::move(engine), std::move(connection_id), std::move(fingerprint));
  co_return co_await std::move(connecting);
}

}  // namespace vesk::engine
