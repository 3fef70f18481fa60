#include "core/engines/postgres/session_time_zone.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/text/white_space.h"
#include "core/engine/tls_name_override.h"
#include "core/engines/postgres/pg_client_defaults.h"

namespace vesk::core {

std::optional<std::string> resolve_session_time_zone(const std::optional<std::string>& configured,
                                                     const std::optional<std::string>& tz_variable,
                                                     const std::optional<std::string>& localtime_target) {
  if (configured && !is_blank(*configured)) return configured;
  if (tz_variable) {
    std::string_view zone = *tz_variable;
    while (zone.starts_with(':')) zone.remove_prefix(1);
    zone = base::trim_white_space(zone);
    if (!zone.empty() && !zone.starts_with('/')) return std::string(zone);
  }
  if (localtime_target) {
    constexpr std::string_view marker = "zoneinfo/";
    const std::size_t at = localtime_target->find(marker);
    if (at != std::string::npos) {
      std::string_view zone = std::string_view(*localtime_target).substr(at + marker.size());
      while (zone.starts_with('/')) zone.remove_prefix(1);
      while (zone.ends_with('/')) zone.remove_suffix(1);
      if (!zone.empty()) return std::string(zone);
    }
  }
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
