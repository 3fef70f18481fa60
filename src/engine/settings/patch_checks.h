#pragma once
// Bounds a preference or settings patch must keep before anything is
// stored: list sizes, text lengths (in Unicode scalar values) and the custom
// themes. Each check answers the first failure's message, for the owner.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/settings_patch.h"

namespace vesk::engine {

// The most entries a list of the sidebar's preferences may be sent with.
inline constexpr std::size_t max_string_set_entries = 1000;

// At most `max_string_set_entries` entries of at most 200 characters each.
std::optional<std::string> check_string_set_patch(std::string_view name,
                                                  const std::optional<std::vector<std::string_view>>& list);

// A value within [low, high], else "{name} must be between {low} and {high},
// not {value}" with numbers in their shortest form ("79.5", "120", "NaN",
// "inf").
std::optional<std::string> check_float_range(std::string_view name, float value, float low, float high);

// Font and theme names of at most 200 characters, at most 50 custom themes,
// each with an id of at most 200 characters and passing the theme checks.
std::optional<std::string> check_appearance_patch(const SettingsPatchDto& patch);

}  // namespace vesk::engine
