/*
 * Copies the settings parsed from a database URL field by field into a saved connection, the
 * opposite direction to the conversion used for connecting, and rewrites its home-folder paths at
 * the end.
 */
#include "engine/connections/connection_from_url.h"

#include <utility>
#include <variant>

#include "engine/connections/home_path.h"

namespace vesk::engine {

namespace {

void expand_optional(std::optional<std::string>& path) {
  // A path that was not given stays absent rather than becoming an empty text.
  if (path) expand_home_path(*path);
}

}  // namespace

SavedConnection connection_from_url_spec(const core::ConnectionSpec& spec) {
  SavedConnection c;
  c.engine = spec.engine;
  c.host = spec.host;
  c.port = spec.port;
  c.username = spec.user;
  c.database = spec.database;
  c.file = spec.file;
  c.ssl = spec.ssl;
  c.read_only = spec.read_only;
  c.tls_ca_file = spec.tls.ca_file;
  c.tls_client_cert = spec.tls.client_cert;
  c.tls_client_key = spec.tls.client_key;
  c.tls_server_name = spec.tls.server_name;
  if (spec.ssh) {
    SshSettings ssh;
    ssh.host = spec.ssh->host;
    ssh.port = spec.ssh->port;
    ssh.user = spec.ssh->user;
    // Key and agent logins keep their path; any other kind falls back to password login, which
    // takes no value from the spec.
    if (const auto* key = std::get_if<core::SshKeyFileAuth>(&spec.ssh->auth)) {
      ssh.auth = SshAuth::key(key->path);
    } else if (const auto* agent = std::get_if<core::SshAgentAuth>(&spec.ssh->auth)) {
      ssh.auth = SshAuth::agent(agent->socket);
    } else {
      ssh.auth = SshAuth::password();
    }
    c.ssh = std::move(ssh);
  }
  expand_optional(c.file);
  expand_optional(c.tls_ca_file);
  expand_optional(c.tls_client_cert);
  expand_optional(c.tls_client_key);
  if (c.ssh) expand_optional(c.ssh->auth.key_path);
  return c;
}

}  // namespace vesk::engine
