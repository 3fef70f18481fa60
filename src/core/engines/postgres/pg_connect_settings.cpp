/*
 * Merges a connection's own settings with the client defaults into libpq options: TLS files first,
 * then the database, then the password. The order matters, because the password file lookup uses
 * the port, user and database already settled. The three TLS values share one lazily created
 * folder for inline PEM, whose ownership passes to the result.
 */
#include "core/engines/postgres/pg_connect_settings.h"

#include <fmt/format.h>

#include "core/engine/tls_name_override.h"
#include "core/engines/postgres/pg_password_file.h"

namespace vesk::core {

namespace {

constexpr std::uint16_t default_port = 5432;

// A certificate or key: the connection's own file when it names one, else
// the environment's value, inline PEM going to a private file.
Result<std::optional<std::string>> tls_file(const std::optional<std::string>& own,
                                            const std::optional<PgCertValue>& from_env, std::string_view file_name,
                                            std::shared_ptr<PemFileFolder>& pem_files) {
  // A blank path counts as none given, so the environment's value still applies.
  if (own && !is_blank(*own)) return std::optional<std::string>(*own);
  if (!from_env) return std::optional<std::string>();
  if (!from_env->inline_pem) return std::optional<std::string>(from_env->text);
  // The folder is made for the first inline value and, being passed by reference, reused by the
  // later calls; with no inline PEM it stays null.
  if (!pem_files) {
    auto created = PemFileFolder::create();
    if (!created) return fail(std::move(created.error()));
    pem_files = std::move(*created);
  }
  auto written = pem_files->write(file_name, from_env->text);
  if (!written) return fail(std::move(written.error()));
  return std::optional<std::string>(std::move(*written));
}

// libpq matches a socket folder, or no host, as "localhost".
std::string password_file_host(const std::string& host) {
  if (host.empty() || host.starts_with('/')) return "localhost";
  return host;
}

}  // namespace

// The switch has no default label, so compiler warnings can point out a new enumerator; the last
// return covers a value outside the enumeration.
PgSslMode pg_ssl_mode(SslMode mode) {
  switch (mode) {
    case SslMode::Prefer: return PgSslMode::Prefer;
    case SslMode::Require: return PgSslMode::Require;
    case SslMode::Off: return PgSslMode::Disable;
    case SslMode::VerifyCa: return PgSslMode::VerifyCa;
    case SslMode::VerifyFull: return PgSslMode::VerifyFull;
  }
  return PgSslMode::Prefer;
}

// Of the PEM files only the folder's path is shown, and the budget is left out.
std::string debug_string(const PgOptions& options) {
  return fmt::format("PgOptions {{ connect: {}, pem_files: {} }}", debug_string(options.connect),
                     options.pem_files ? fmt::format("{:?}", options.pem_files->path().string()) : "none");
}

Result<PgConnectBuild> build_pg_connect_options(const ConnectionSpec& spec, const std::optional<std::string>& password,
                                                const PgClientDefaults& defaults,
                                                const std::optional<PgTlsTarget>& tls_target) {
  PgConnectBuild out;
  PgConnectOptions& o = out.options.connect;
  o.port = spec.port.value_or(default_port);
  o.user = spec.user;
  o.ssl_mode = pg_ssl_mode(spec.ssl);
  o.application_name = defaults.application_name;
  o.server_options = defaults.server_options;

  // The host and hostaddr lists must be equally long for libpq to pair them: name n with addresses
  // a and b gives "n,n" and "a,b". Without addresses the host goes in as it stands.
  if (tls_target && !tls_target->addresses.empty()) {
    // One host entry per address: libpq tries them in order, each verified
    // against the same name.
    o.host = fmt::format("{}", fmt::join(std::vector<std::string>(tls_target->addresses.size(), tls_target->name), ","));
    o.hostaddr = fmt::format("{}", fmt::join(tls_target->addresses, ","));
  } else {
    o.host = spec.host;
  }

  // If a later file fails, this local owner goes away with the return, and the files already
  // written go with it.
  std::shared_ptr<PemFileFolder> pem_files;
  auto root = tls_file(spec.tls.ca_file, defaults.root_cert, "root.crt", pem_files);
  if (!root) return fail(std::move(root.error()));
  auto cert = tls_file(spec.tls.client_cert, defaults.client_cert, "client.crt", pem_files);
  if (!cert) return fail(std::move(cert.error()));
  auto key = tls_file(spec.tls.client_key, defaults.client_key, "client.key", pem_files);
  if (!key) return fail(std::move(key.error()));
  o.root_cert = std::move(*root);
  o.client_cert = std::move(*cert);
  o.client_key = std::move(*key);
  out.options.pem_files = std::move(pem_files);

  o.database = spec.database && !spec.database->empty() ? spec.database : defaults.database;

  // Presence decides, not content: an empty password given by the caller still keeps the later
  // sources from being asked.
  if (password) {
    o.password = password;
  } else if (defaults.password) {
    o.password = defaults.password;
  } else {
    const PgPassTarget target{
        password_file_host(tls_target ? tls_target->name : spec.host),
        std::to_string(o.port),
        // libpq's database defaults to the user's name.
        o.database.value_or(o.user),
        o.user,
    };
    // Finding no password is no failure here: the options then carry none, and files passed over
    // come back as warnings.
    auto lookup = find_password_in_files(defaults.password_file, defaults.home_folder, target);
    o.password = std::move(lookup.password);
    out.warnings = std::move(lookup.warnings);
  }
  return out;
}

}  // namespace vesk::core
