#include "core/engines/postgres/session_time_zone.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/text/white_space.h"
#include "core/engine/tls_name_override.h"
#include "core/engines/postgres/pg_client_defaults.h"

namespace vesk::core {

namespace {

// The zone a path under a zoneinfo folder names: the part after
// "zoneinfo/" (and its "posix/" folder, the same zones by another path).
std::optional<std::string> zone_of_path(std::string_view path) {
  constexpr std::string_view marker = "zoneinfo/";
  const std::size_t at = path.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view zone = path.substr(at + marker.size());
  while (zone.starts_with('/')) zone.remove_prefix(1);
  while (zone.ends_with('/')) zone.remove_suffix(1);
  if (zone.starts_with("posix/")) zone.remove_prefix(6);
  if (zone.empty()) return std::nullopt;
  return std::string(zone);
}

}  // namespace

std::optional<std::string> resolve_session_time_zone(const std::optional<std::string>& configured,
                                                     const std::optional<std::string>& tz_variable,
                                                     const std::optional<std::string>& localtime_target) {
  if (configured && !is_blank(*configured)) return configured;
  if (tz_variable) {
    std::string_view zone = *tz_variable;
    while (zone.starts_with(':')) zone.remove_prefix(1);
    zone = base::trim_white_space(zone);
    if (!zone.empty() && !zone.starts_with('/')) return std::string(zone);
    // A path is the zone file the machine's programs read: a path under a
    // zoneinfo folder names its zone; any other path says nothing the
    // server could read.
    if (zone.starts_with('/')) {
      if (auto named = zone_of_path(zone)) return named;
    }
  }
  if (localtime_target) return zone_of_path(*localtime_target);
  return std::nullopt;
}

std::optional<std::string> session_time_zone(const std::optional<std::string>& configured) {
  std::optional<std::string> target;
  std::error_code error;
  const auto link = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) target = link.string();
  return resolve_session_time_zone(configured, process_environment("TZ"), target);
}

}  // namespace vesk::core
