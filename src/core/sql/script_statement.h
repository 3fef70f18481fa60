#pragma once

#include <cstdint>
#include <string>

namespace vesk::core {

// One statement of a split script, with the script lines it spans.
struct ScriptStatement {
  std::string text;
  std::uint32_t start_line = 1;  // 1-based
  std::uint32_t end_line = 1;    // start_line plus the newlines inside text

  friend bool operator==(const ScriptStatement&, const ScriptStatement&) = default;
};

}  // namespace vesk::core
