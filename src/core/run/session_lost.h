#pragma once

#include <string_view>

namespace vesk::core {

// A run's failure (kind Lost) when its SQL session's connection was found
// closed by the server before anything was sent: no statement ran.
inline constexpr std::string_view session_lost_before_run_text = "The SQL session's connection was lost";

}  // namespace vesk::core
