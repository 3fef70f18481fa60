/*
 * Looks up an environment's long name by its enum value, so the array must keep the order of
 * Environment.
 */
#include "engine/connections/environment_full_name.h"

#include <array>

namespace vesk::engine {

std::string_view environment_full_name(Environment env) {
  static constexpr std::array<std::string_view, 4> names{"Development", "QA / Staging", "Production",
                                                         "On this Mac"};
  return names[static_cast<std::size_t>(env)];
}

}  // namespace vesk::engine
