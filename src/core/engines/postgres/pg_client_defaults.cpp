/*
 * Gathers libpq's environment variables into one PgClientDefaults through a lookup function the
 * caller passes in, so the same reading works on the process environment or on another source of
 * values. Certificate and key values are sorted on the way into file paths and PEM text; the files
 * they name are not opened here.
 */
#include "core/engines/postgres/pg_client_defaults.h"

#include <cstdlib>
#include <vector>

#include "base/env/home_folder.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace vesk::core {

namespace {

std::optional<PgCertValue> cert_value(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value) return std::nullopt;
  // Tested before the move below, which leaves the value's content unspecified.
  const bool pem = is_inline_pem(*value);
  return PgCertValue{std::move(*value), pem};
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  // The null test comes first, since the value is read as text right after it.
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_inline_pem(std::string_view value) {
  const std::string_view trimmed = base::trim_white_space(value);
  return trimmed.starts_with("-----BEGIN ") && trimmed.ends_with("-----");
}

PgClientDefaults read_pg_client_defaults(const EnvLookup& env, std::optional<std::string> home_folder) {
  PgClientDefaults out;
  out.database = env("PGDATABASE");
  out.password = env("PGPASSWORD");
  out.password_file = env("PGPASSFILE");
  out.root_cert = cert_value(env, "PGSSLROOTCERT");
  out.client_cert = cert_value(env, "PGSSLCERT");
  out.client_key = cert_value(env, "PGSSLKEY");
  out.application_name = env("PGAPPNAME");
  out.server_options = env("PGOPTIONS");
  out.home_folder = std::move(home_folder);
  return out;
}

PgClientDefaults process_pg_client_defaults() {
  auto home = base::home_folder();
  if (!home) home = base::account_home_folder();
  return read_pg_client_defaults(&process_environment, std::move(home));
}

}  // namespace vesk::core
