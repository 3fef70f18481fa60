/*
 * Builds a connection name from the settings alone, trying the engine first, then the database
 * name, then the host. The host's own text is used only when it is not a loopback host, and
 * host_part shortens it first.
 */
#include "engine/connections/default_connection_name.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text/white_space.h"
#include "engine/connections/file_display_name.h"
#include "engine/connections/local_host.h"

namespace vesk::engine {

namespace {

bool is_ip_address(const std::string& host) {
  // Sixteen bytes, enough for either address family.
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool is_ascii_digits(std::string_view text) {
  // Empty text passes too, so host_part tests for an empty label itself.
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Labels that name the kind of machine, not the system it serves.
constexpr std::array<std::string_view, 8> skipped_labels{"db", "pg", "www", "sql", "aws", "rds", "mysql", "postgres"};

std::string host_part(const std::string& host) {
  if (is_ip_address(host)) return host;
  std::string_view rest = host;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    const bool skipped = std::find(skipped_labels.begin(), skipped_labels.end(), label) != skipped_labels.end();
    if (!label.empty() && !skipped && !is_ascii_digits(label)) return std::string(label);
    // No label was telling, as in "db.aws", so the whole host is better than an empty name. With
    // "pg.7.shop.example" the loop passes "pg" and "7" and stops at "shop".
    if (dot == std::string_view::npos) return host;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string default_connection_name(core::EngineKind engine, std::string_view host,
                                    const std::optional<std::string>& database,
                                    const std::optional<std::string>& file) {
  if (engine == core::EngineKind::Sqlite) return name_from_file_path(file.value_or(""));
  const std::string h = bare_host(host);
  const bool local = is_loopback_host(h);
  const std::string_view db = database ? base::trim_white_space(*database) : std::string_view{};
  if (!db.empty()) {
    if (local) return name_from_file_path(db);
    return fmt::format("{} on {}", name_from_file_path(db), host_part(h));
  }
  if (local) return "Local server";
  return name_from_file_path(host_part(h));
}

}  // namespace vesk::engine
