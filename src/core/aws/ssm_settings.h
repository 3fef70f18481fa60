#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::core {

// What an AWS Systems Manager port forward reaches: the SSM part of a
// connection's or a tunnel's settings.
struct SsmSettings {
  std::string target;  // as a rule an instance id
  std::optional<std::string> profile;
  std::optional<std::string> region;
  std::optional<std::uint16_t> local_port;  // absent: any free port

  friend bool operator==(const SsmSettings&, const SsmSettings&) = default;
};

}  // namespace vesk::core
