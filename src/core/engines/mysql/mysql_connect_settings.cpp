/*
 * Turns a connection's settings into the options the MySQL client connects with, refusing a
 * certificate name override before copying any setting. Optional text settings are copied only
 * when they hold something, so a field left blank cannot replace a default.
 */
#include "core/engines/mysql/mysql_connect_settings.h"

#include "core/engine/tls_name_override.h"

namespace vesk::core {

namespace {

MySqlSslMode mysql_ssl_mode(SslMode mode) {
  switch (mode) {
    case SslMode::Prefer: return MySqlSslMode::Preferred;
    case SslMode::Require: return MySqlSslMode::Required;
    case SslMode::Off: return MySqlSslMode::Disabled;
    case SslMode::VerifyCa: return MySqlSslMode::VerifyCa;
    case SslMode::VerifyFull: return MySqlSslMode::VerifyIdentity;
  }
  // Reached when the mode matches none of the cases above; it is then treated like Prefer.
  return MySqlSslMode::Preferred;
}

// A blank path becomes nullopt, the same as one never set; any other path is passed on as written,
// untrimmed.
std::optional<std::string> path_setting(const std::optional<std::string>& value) {
  if (!value || is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace

Result<MySqlConnectOptions> build_mysql_connect_options(const ConnectionSpec& spec,
                                                        const std::optional<std::string>& password) {
  if (tls_name_override(spec)) {
    return fail(VeskError(ErrorKind::Tls, "MySQL connections cannot check the certificate against another name")
                    .with_hint("Connect to the host named in the server certificate, or use the TLS mode verify-ca."));
  }
  MySqlConnectOptions options;
  options.host = spec.host;
  options.port = spec.port.value_or(3306);
  options.user = spec.user;
  if (spec.time_zone && !is_blank(*spec.time_zone)) options.time_zone = spec.time_zone;
  options.ssl_mode = mysql_ssl_mode(spec.ssl);
  options.ca_file = path_setting(spec.tls.ca_file);
  options.client_cert = path_setting(spec.tls.client_cert);
  options.client_key = path_setting(spec.tls.client_key);
  if (password) options.password = password;
  // Tested with empty() and not is_blank, so a database name made only of spaces is still passed
  // on.
  if (spec.database && !spec.database->empty()) options.database = spec.database;
  return options;
}

}  // namespace vesk::core
