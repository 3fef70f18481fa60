#include "core/driver/pg_connect_options.h"

#include <fmt/format.h>

namespace vesk::core {

namespace {

std::string_view ssl_mode_word(PgSslMode mode) {
  switch (mode) {
    case PgSslMode::Disable: return "disable";
    case PgSslMode::Allow: return "allow";
    case PgSslMode::Prefer: return "prefer";
    case PgSslMode::Require: return "require";
    case PgSslMode::VerifyCa: return "verify-ca";
    case PgSslMode::VerifyFull: return "verify-full";
  }
  return "prefer";
}

// The server reads "options" as a command line: a backslash keeps the next
// character, so spaces inside one value do not split it.
std::string escape_option_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == ' ' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A file libpq can never find: libpq reads ~/.pgpass whenever "passfile" is
// empty, and prints a warning to standard error when the file it is given
// is not a plain file, so /dev/null would not do.
constexpr const char* no_password_file = "/nonexistent/vesk-no-password-file";

}  // namespace

std::vector<std::pair<std::string, std::string>> pg_connect_keywords(const PgConnectOptions& options) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("host", options.host);
  if (options.hostaddr) out.emplace_back("hostaddr", *options.hostaddr);
  out.emplace_back("port", std::to_string(options.port));
  out.emplace_back("user", options.user);
  if (options.password) out.emplace_back("password", *options.password);
  out.emplace_back("passfile", options.passfile.value_or(no_password_file));
  if (options.database) out.emplace_back("dbname", *options.database);
  out.emplace_back("sslmode", std::string(ssl_mode_word(options.ssl_mode)));
  if (options.root_cert) out.emplace_back("sslrootcert", *options.root_cert);
  if (options.client_cert) out.emplace_back("sslcert", *options.client_cert);
  if (options.client_key) out.emplace_back("sslkey", *options.client_key);
  if (options.application_name) out.emplace_back("application_name", *options.application_name);
  out.emplace_back("client_encoding", options.client_encoding);
  std::string session = "-c " + escape_option_value("DateStyle=ISO, MDY") + " -c IntervalStyle=postgres -c TimeZone=UTC -c extra_float_digits=2";
  if (options.server_options) session += " " + *options.server_options;
  out.emplace_back("options", std::move(session));
  // GSSAPI encryption would be tried first under "prefer" and needs a
  // Kerberos set-up this app never has.
  out.emplace_back("gssencmode", "disable");
  return out;
}

std::string debug_string(const PgConnectOptions& options) {
  const auto opt = [](const std::optional<std::string>& value) {
    return value ? fmt::format("{:?}", *value) : std::string("none");
  };
  return fmt::format(
      "PgConnectOptions {{ host: {:?}, hostaddr: {}, port: {}, user: {:?}, password: {}, database: {}, ssl_mode: {}, "
      "root_cert: {}, client_cert: {}, client_key: {}, application_name: {}, server_options: {}, passfile: {} }}",
      options.host, opt(options.hostaddr), options.port, options.user, options.password ? "<set>" : "none",
      opt(options.database), ssl_mode_word(options.ssl_mode), opt(options.root_cert), opt(options.client_cert),
      opt(options.client_key), opt(options.application_name), opt(options.server_options), opt(options.passfile));
}

}  // namespace vesk::core
