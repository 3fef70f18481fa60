/*
 * Converts environments to and from their stored texts and gives their display names.
 */
#include "engine/connections/environment.h"

#include <array>

#include "engine/store/stored_text.h"

namespace vesk::engine {

namespace {

// Both arrays are indexed by the enum's value, so their order must follow Environment: Qa is 1 and
// reads "qa".
constexpr std::array<std::string_view, 4> stored_texts{"dev", "qa", "prod", "local"};
constexpr std::array<std::string_view, 4> display_names{"Dev", "QA", "Prod", "Local"};

}  // namespace

std::string_view environment_text(Environment env) { return stored_texts[static_cast<std::size_t>(env)]; }

std::string_view environment_display_name(Environment env) { return display_names[static_cast<std::size_t>(env)]; }

std::optional<Environment> parse_environment_text(std::string_view text) {
  return value_of_stored_text<Environment>(stored_texts, text);
}

}  // namespace vesk::engine
