/*
 * Turns a saved connection into the settings the core connects with, and looks through those
 * settings for NUL characters. The SSL switch is applied first, on a copy, so the stored
 * connection keeps the mode its owner chose. The NUL check goes through the same conversion as a
 * connect, so it sees the hosts and SSM texts in the form the core would get.
 */
#include "engine/connections/connect_settings.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/text/white_space.h"
#include "core/engine/connection_nul_setting.h"
#include "engine/connections/local_host.h"

namespace vesk::engine {

namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

std::optional<std::string> trimmed_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmed(*text);
}

// Only the method and the key or agent path cross over; a password login carries no secret here. A
// key login without a path gets an empty path, while an agent login passes a missing path on as
// missing.
core::SshAuth core_ssh_auth(const SshAuth& auth) {
  switch (auth.method) {
    case SshAuth::Method::Password: return core::SshPasswordAuth{};
    case SshAuth::Method::Key: return core::SshKeyFileAuth{auth.key_path.value_or("")};
    case SshAuth::Method::Agent: return core::SshAgentAuth{auth.key_path};
  }
  return core::SshPasswordAuth{};
}

}  // namespace

SavedConnection apply_require_ssl(const SavedConnection& connection, bool require_ssl) {
  SavedConnection copy = connection;
  if (copy.engine == core::EngineKind::Sqlite || copy.env == Environment::Local) return copy;
  // Only the loopback spellings: a ".local" name may still cross a network.
  const bool local = !bare_host(copy.host).empty() && is_loopback_host(copy.host);
  if (require_ssl && !local && copy.ssl == SslMode::Prefer) copy.ssl = SslMode::Require;
  return copy;
}

core::ConnectionSpec connect_spec_for(bool require_ssl, const SavedConnection& saved) {
  const SavedConnection connection = apply_require_ssl(saved, require_ssl);
  core::ConnectionSpec spec;
  spec.engine = connection.engine;
  spec.host = trimmed(connection.host);
  spec.port = connection.port;
  spec.user = connection.username;
  spec.database = connection.database;
  spec.file = connection.file;
  spec.ssl = connection.ssl;
  spec.tls = core::TlsSettings{connection.tls_ca_file, connection.tls_client_cert, connection.tls_client_key,
                               connection.tls_server_name};
  if (connection.ssh) {
    core::SshSettings ssh;
    ssh.auth = core_ssh_auth(connection.ssh->auth);
    ssh.host = trimmed(connection.ssh->host);
    ssh.user = connection.ssh->user;
    ssh.port = connection.ssh->port;
    spec.ssh = std::move(ssh);
  }
  if (connection.ssm) {
    spec.ssm = core::SsmSettings{trimmed(connection.ssm->target), trimmed_opt(connection.ssm->profile),
                                 trimmed_opt(connection.ssm->region), connection.ssm->local_port};
  }
  spec.read_only = connection.read_only;
  spec.time_zone = connection.time_zone;
  return spec;
}

// The id, name, label and group are not part of the core's settings, so they are checked here; the
// other texts go through the conversion. The SSL switch is passed as off because it changes only
// the mode, which holds no text. The first hit ends the search, so a NUL in both name and host is
// reported as "name".
std::optional<std::string_view> saved_connection_nul_setting(const SavedConnection& connection) {
  if (core::holds_nul(connection.id)) return "id";
  if (core::holds_nul(connection.name)) return "name";
  if (connection.label && core::holds_nul(*connection.label)) return "label";
  if (connection.group_id && core::holds_nul(*connection.group_id)) return "group";
  // The SSM settings and hosts are trimmed on the way to the core; no NUL
  // is white space, so none is lost there.
  if (auto setting = core::connection_nul_setting(connect_spec_for(false, connection), std::nullopt, std::nullopt))
    return setting;
  return std::nullopt;
}

}  // namespace vesk::engine
