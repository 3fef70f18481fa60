#pragma once
// Turning a connection's settings into libpq connect options.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/driver/pg_connect_options.h"
#include "core/engine/connection_settings.h"
#include "core/engine/server_session_budget.h"
#include "core/engines/postgres/pem_file_folder.h"
#include "core/engines/postgres/pg_client_defaults.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The connect options of one engine with the private files they name.
// Copies share the files, which are removed with the last copy, so whoever
// may still connect (a run connection, a cancel) keeps a copy.
//
// `budget` is the engine's bound on the sessions its run connections and
// cancels hold (none outside an engine: a probe or a test login).
struct PgOptions {
  PgConnectOptions connect;
  std::shared_ptr<const PemFileFolder> pem_files;
  SharedSessionBudget budget;
};

// For logs and debugging: never a password or key material.
std::string debug_string(const PgOptions& options);

// Verifying the certificate against another name than the host: libpq is
// given that name as the host and the host's addresses to connect to, so
// that TLS still runs over TCP and is checked against the name.
struct PgTlsTarget {
  std::string name;
  std::vector<std::string> addresses;  // at least one
};

struct PgConnectBuild {
  PgOptions options;
  std::vector<std::string> warnings;  // password files passed over
};

PgSslMode pg_ssl_mode(SslMode mode);

// The connection's own settings over the client defaults; the password file
// is searched only when neither `password` nor PGPASSWORD gave one, and is
// matched against the values the connection finally uses. Inline PEM from
// the environment is written to private files. Blocking (files).
Result<PgConnectBuild> build_pg_connect_options(const ConnectionSpec& spec, const std::optional<std::string>& password,
                                                const PgClientDefaults& defaults,
                                                const std::optional<PgTlsTarget>& tls_target);

}  // namespace vesk::core
