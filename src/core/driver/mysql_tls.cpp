/*
 * Turns the connection's SSL mode into Connector/C options before the connect, then holds the
 * opened session to that same mode by looking at the cipher in use. Both steps must get the same
 * options, one on each side of the connect.
 */
#include "core/driver/mysql_tls.h"

#include <mysql.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

namespace vesk::core {

namespace {

// Where OpenSSL keeps the system's authorities, as its own default paths
// find them (SSL_CERT_DIR first).
std::string system_authority_folder() {
  // A variable set to an empty string counts as unset, so the built-in folder is used.
  if (const char* folder = std::getenv(X509_get_default_cert_dir_env()); folder != nullptr && *folder != '\0') {
    return folder;
  }
  return X509_get_default_cert_dir();
}

bool needs_tls(MySqlSslMode mode) {
  return mode == MySqlSslMode::Required || mode == MySqlSslMode::VerifyCa || mode == MySqlSslMode::VerifyIdentity;
}

}  // namespace

void apply_mysql_tls(MYSQL* connection, const MySqlConnectOptions& options) {
  if (options.ssl_mode == MySqlSslMode::Disabled) return;
  const auto path = [](const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; };
  // Declared at function scope so that the pointer from c_str() is still valid when mysql_ssl_set
  // reads it.
  std::string authority_folder;
  if (options.ssl_mode == MySqlSslMode::VerifyCa && !options.ca_file) authority_folder = system_authority_folder();
  mysql_ssl_set(connection, path(options.client_key), path(options.client_cert), path(options.ca_file),
                authority_folder.empty() ? nullptr : authority_folder.c_str(), nullptr);
  // Preferred keeps the certificate files set above but does not enforce TLS; mysql_tls_refusal
  // lets its clear sessions pass too.
  if (options.ssl_mode == MySqlSslMode::Preferred) return;
  my_bool on = 1;
  mysql_optionsv(connection, MYSQL_OPT_SSL_ENFORCE, &on);
  if (options.ssl_mode == MySqlSslMode::VerifyIdentity) mysql_optionsv(connection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
}

std::optional<DbClientError> mysql_tls_refusal(MYSQL* connection, const MySqlConnectOptions& options) {
  // A null cipher name means the session is not encrypted.
  if (!needs_tls(options.ssl_mode) || mysql_get_ssl_cipher(connection) != nullptr) return std::nullopt;
  return DbClientError::of_class(DbErrorClass::Tls, "TLS is required, but the server did not encrypt the session");
}

}  // namespace vesk::core
