#include "support/test_servers.h"

#include <cstdlib>
#include <string_view>

#include <boost/url/parse.hpp>

namespace vesk::test {

namespace {

std::optional<ServerSettings> settings_from_env(const char* name, const char* ca_name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  auto url = boost::urls::parse_uri(value);
  if (!url) return std::nullopt;
  ServerSettings settings;
  settings.host = url->host();
  settings.port = static_cast<std::uint16_t>(url->port_number());
  settings.user = url->user();
  settings.password = url->password();
  std::string path = url->path();
  settings.database = path.empty() ? std::string() : path.substr(1);
  if (ca_name != nullptr) {
    if (const char* ca = std::getenv(ca_name)) settings.ca_file = ca;
  }
  return settings;
}

// libpq's conninfo quoting: single quotes around, backslash before ' and \.
std::string conninfo_value(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string ServerSettings::libpq_conninfo() const {
  return "host=" + conninfo_value(host) + " port=" + std::to_string(port) + " user=" + conninfo_value(user) +
         " password=" + conninfo_value(password) + " dbname=" + conninfo_value(database);
}

std::optional<ServerSettings> postgres_settings() { return settings_from_env("VESK_TEST_PG", "VESK_TEST_PG_CA"); }

std::optional<ServerSettings> mysql_settings() { return settings_from_env("VESK_TEST_MYSQL", nullptr); }

std::optional<ServerSettings> mysql_tls_settings() {
  auto settings = settings_from_env("VESK_TEST_MYSQL_TLS", "VESK_TEST_MYSQL_TLS_CA");
  if (!settings || settings->ca_file.empty()) return std::nullopt;
  return settings;
}

std::optional<SshServerSettings> ssh_settings() {
  auto server = settings_from_env("VESK_TEST_SSH", nullptr);
  if (!server) return std::nullopt;
  const auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  SshServerSettings settings{std::move(*server), env("VESK_TEST_SSH_KEY"), env("VESK_TEST_SSH_RSA_KEY"),
                             env("VESK_TEST_SSH_HOST_KEYS"), env("VESK_TEST_SSH_AGENT")};
  if (settings.key_file.empty() || settings.rsa_key_file.empty() || settings.host_key_folder.empty() ||
      settings.agent_socket.empty()) {
    return std::nullopt;
  }
  return settings;
}

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace vesk::test
