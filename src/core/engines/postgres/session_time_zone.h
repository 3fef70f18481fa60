#pragma once

#include <optional>
#include <string>

namespace vesk::core {

// The session time zone: the connection's own setting when not blank, else
// TZ (leading ":" removed, trimmed; a path only under a zoneinfo folder,
// read as the part after "zoneinfo/"), else the zone named by the target of
// "/etc/localtime" (the part after "zoneinfo/"). None leaves sessions in UTC.
std::optional<std::string> resolve_session_time_zone(const std::optional<std::string>& configured,
                                                     const std::optional<std::string>& tz_variable,
                                                     const std::optional<std::string>& localtime_target);

// The same, from TZ of this process and the link "/etc/localtime".
// Blocking (reads the link).
std::optional<std::string> session_time_zone(const std::optional<std::string>& configured);

}  // namespace vesk::core
