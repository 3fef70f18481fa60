#pragma once
// A write that is to run only when every effect it has can be named (an
// agent's, unasked): the text alone does not show what the server runs for
// it, so before each statement the engine reads, inside the run, what the
// statement reaches (an owner's function by name, by a default, a check, an
// index expression or a trigger; a loadable function) and fails the
// statement unrun when that could change something the text does not say.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/vesk_error.h"

namespace vesk::core {

// The access of a script run or an SQL session that writes and is judged
// so. 0 reads only; any other value writes unjudged.
inline constexpr std::uint8_t judged_write_access = 3;

namespace judged_writes_detail {
inline constexpr std::string_view lead = "VESK cannot determine all effects of ";
}

// The failure of a statement found to reach `label` ("public.bump()"),
// with why in `detail`.
inline VeskError unnamed_effect_error(const std::string& label, std::string detail) {
  VeskError error(ErrorKind::Other, std::string(judged_writes_detail::lead) + label + ".");
  error.detail = std::move(detail);
  return error;
}

// The label of such a failure; none for any other error.
inline std::optional<std::string> unnamed_effect_label(const VeskError& error) {
  std::string_view message = error.message;
  if (error.kind != ErrorKind::Other || !message.starts_with(judged_writes_detail::lead) || !message.ends_with('.')) {
    return std::nullopt;
  }
  message.remove_prefix(judged_writes_detail::lead.size());
  message.remove_suffix(1);
  return std::string(message);
}

}  // namespace vesk::core
