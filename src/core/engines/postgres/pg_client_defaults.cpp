#include "core/engines/postgres/pg_client_defaults.h"

#include <pwd.h>
#include <unistd.h>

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
  const bool pem = is_inline_pem(*value);
  return PgCertValue{std::move(*value), pem};
}

std::optional<std::string> account_home_folder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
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
  if (!home) home = account_home_folder();
  return read_pg_client_defaults(&process_environment, std::move(home));
}

}  // namespace vesk::core
