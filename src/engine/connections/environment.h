#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::engine {

// The environment of a connection or a database. Where a byte must say "none"
// (agent and history records), 255 is used.
enum class Environment : std::uint8_t {
  Dev = 0,
  Qa = 1,
  Prod = 2,
  Local = 3,
};

inline constexpr std::uint8_t no_environment = 255;

// "dev", "qa", "prod", "local": the stored form, also the built-in label id.
std::string_view environment_text(Environment env);
// Exact, case-sensitive: anything but the four stored texts is none.
std::optional<Environment> parse_environment_text(std::string_view text);
// "Dev", "QA", "Prod", "Local".
std::string_view environment_display_name(Environment env);

}  // namespace vesk::engine
