/*
 * Turns an edited connection draft into the spec and secrets to connect with. A typed secret wins;
 * otherwise a stored one is read, but only if the draft still points at the same place as the
 * saved connection.
 */
#include "engine/connections/draft_secrets.h"

#include <utility>

#include "engine/connections/connect_settings.h"
#include "engine/connections/default_port.h"
#include "engine/connections/keychain.h"
#include "engine/connections/local_host.h"
#include "engine/store/store.h"

namespace vesk::engine {
namespace {

bool same_server_address(const SavedConnection& draft, const SavedConnection& saved) {
  if (draft.engine != saved.engine) return false;
  // An unset port equals the engine's default: for PostgreSQL a draft without a port matches a
  // saved 5432.
  const std::uint16_t fallback = default_server_port(draft.engine);
  return draft.host == saved.host && draft.port.value_or(fallback) == saved.port.value_or(fallback) &&
         draft.username == saved.username;
}

bool same_jump_host(const SshSettings& draft, const std::optional<SshSettings>& saved) {
  return saved && draft.host == saved->host && draft.port == saved->port && draft.user == saved->user &&
         draft.auth.method == saved->auth.method;
}

}  // namespace

core::Result<ResolvedDraft> resolve_draft_secrets(Store& store, const ConnectionDraft& draft,
                                                  const std::optional<SavedConnection>& saved, bool require_ssl) {
  SavedConnection connection = draft.settings;
  const bool sqlite = connection.engine == core::EngineKind::Sqlite;

  // Raises a new remote production server to full verification, unless the owner touched the SSL
  // choice or picked a mode other than Prefer and Require.
  if (draft.env == Environment::Prod && !sqlite && !saved && !is_local_host(connection.host) && !draft.ssl_touched &&
      (connection.ssl == SslMode::Prefer || connection.ssl == SslMode::Require)) {
    connection.ssl = SslMode::VerifyFull;
  }

  ResolvedDraft resolved;
  if (!sqlite) {
    if (draft.password) {
      resolved.password = draft.password;
    } else if (saved && !draft.is_new && same_server_address(connection, *saved)) {
      auto stored = store.read_password(saved->id);
      if (!stored) return std::unexpected(keychain_read_failure());
      resolved.password = std::move(*stored);
    }
  }

  // The agent holds its own keys, so no secret is looked up for it.
  if (connection.ssh && connection.ssh->auth.method != SshAuth::Method::Agent) {
    if (draft.ssh_secret) {
      resolved.ssh_secret = draft.ssh_secret;
    } else if (saved && same_jump_host(*connection.ssh, saved->ssh)) {
      auto stored = store.read_ssh_secret(saved->id, connection.ssh->auth.method);
      if (!stored) return std::unexpected(keychain_read_failure());
      resolved.ssh_secret = std::move(*stored);
    }
  }

  // Set before connect_spec_for, which receives the whole connection. The draft's choice wins,
  // then the saved one, then Dev.
  connection.env = draft.env ? *draft.env : saved ? saved->env : Environment::Dev;
  const SslMode before = connection.ssl;
  resolved.spec = connect_spec_for(require_ssl, connection);
  // True only for a step from Prefer to Require, so explain_tls_refusal blames the setting only
  // when it caused the change.
  resolved.require_ssl_raised = before == SslMode::Prefer && resolved.spec.ssl == SslMode::Require;
  return resolved;
}

core::VeskError explain_tls_refusal(bool raised, core::VeskError error) {
  if (raised && error.kind == core::ErrorKind::Tls) {
    error.message = "This server did not accept SSL. Turn off Require SSL in Settings, or set this connection's SSL to Off.";
  }
  return error;
}

}  // namespace vesk::engine
