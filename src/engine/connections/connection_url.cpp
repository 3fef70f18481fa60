/*
 * Assembles the URL text of a saved connection from left to right: scheme, user, host, port,
 * database, then the query parameters. SQLite returns at once with its file path, while the other
 * engines share one path in which `pg` picks the scheme, the parameter names and the mode words. A
 * port, TLS mode or SSH port that equals its default is left out. Parameters are gathered in a
 * list first, because the separator in front of each depends on its place there.
 */
#include "engine/connections/connection_url.h"

#include <fmt/format.h>

#include <vector>

#include "base/text/white_space.h"
#include "engine/connections/default_port.h"
#include "engine/connections/percent_encoding.h"

namespace vesk::engine {

namespace {

using core::EngineKind;

// An IPv6 address is written inside brackets, so its colons are not read as
// the port's.
std::string url_host(const std::string& host) {
  // The check for a leading bracket keeps brackets from being doubled: "::1" becomes "[::1]",
  // while "[::1]" and "db.local" come back unchanged.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return "[" + host + "]";
  return host;
}

// Prefer has no word and gives an empty view, so the caller must skip the parameter for that mode.
// The views point at string literals and stay valid after the call.
std::string_view ssl_mode_value(EngineKind engine, SslMode mode) {
  const bool pg = engine == EngineKind::Postgres;
  switch (mode) {
    case SslMode::Require:
      return pg ? "require" : "REQUIRED";
    case SslMode::Off:
      return pg ? "disable" : "DISABLED";
    case SslMode::VerifyCa:
      return pg ? "verify-ca" : "VERIFY_CA";
    case SslMode::VerifyFull:
      return pg ? "verify-full" : "VERIFY_IDENTITY";
    case SslMode::Prefer:
      break;
  }
  return {};
}

// Text made of white space alone counts as unset. The test also covers an empty optional, so
// callers may dereference the value once this returns true.
bool is_set(const std::optional<std::string>& text) { return text && !base::trim_white_space(*text).empty(); }

}  // namespace

std::string connection_url(const SavedConnection& connection) {
  const EngineKind engine = connection.engine;
  if (engine == EngineKind::Sqlite) return "sqlite://" + connection.file.value_or("");

  const bool pg = engine == EngineKind::Postgres;
  std::string url = pg ? "postgres://" : "mysql://";
  if (!connection.username.empty()) url += percent_encode_component(connection.username) + "@";
  url += url_host(connection.host);
  if (connection.port && *connection.port != default_server_port(engine)) url += fmt::format(":{}", *connection.port);
  if (connection.database && !connection.database->empty()) {
    url += "/" + percent_encode_component(*connection.database);
  }

  std::vector<std::string> params;
  // Appends `encoded` as it is, so free text must be percent encoded by the caller; the fixed TLS
  // mode words need no encoding.
  auto add = [&params](std::string_view name, std::string_view encoded) {
    params.push_back(fmt::format("{}={}", name, encoded));
  };
  if (connection.ssl != SslMode::Prefer) add(pg ? "sslmode" : "ssl-mode", ssl_mode_value(engine, connection.ssl));
  if (is_set(connection.tls_ca_file))
    add(pg ? "sslrootcert" : "ssl-ca", percent_encode_component(*connection.tls_ca_file));
  if (is_set(connection.tls_client_cert)) {
    add(pg ? "sslcert" : "ssl-cert", percent_encode_component(*connection.tls_client_cert));
  }
  if (is_set(connection.tls_client_key)) {
    add(pg ? "sslkey" : "ssl-key", percent_encode_component(*connection.tls_client_key));
  }
  if (is_set(connection.tls_server_name)) add("sslservername", percent_encode_component(*connection.tls_server_name));
  if (const auto& ssh = connection.ssh) {
    // The user is encoded here and again with the whole value, so an "@" in
    // it never looks like the one before the SSH host.
    std::string target;
    // User "a@b" on host "h" with port 22 gives the target "a%40b@h", which is then added as
    // "a%2540b%40h".
    if (!ssh->user.empty()) target += percent_encode_component(ssh->user) + "@";
    target += url_host(ssh->host);
    if (ssh->port != 22) target += fmt::format(":{}", ssh->port);
    add("ssh", percent_encode_component(target));
    // A key path that is still stored while another method is selected stays out of the URL.
    if (ssh->auth.method == SshAuth::Method::Key && ssh->auth.key_path) {
      add("ssh_key", percent_encode_component(*ssh->auth.key_path));
    }
  }

  // With an empty list the loop adds nothing, so the URL does not end in a bare "?".
  for (std::size_t i = 0; i < params.size(); ++i) {
    url += i == 0 ? "?" : "&";
    url += params[i];
  }
  return url;
}

}  // namespace vesk::engine
