#pragma once
// The question put to the owner before tabs holding unsaved work close.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/shell/unsaved_work.h"

namespace vesk::engine {

struct ClosePrompt {
  std::vector<std::uint64_t> ids;  // the tabs concerned, in tab order
  UnsavedWork work;
  std::string summary;
  std::string consequences;

  friend bool operator==(const ClosePrompt&, const ClosePrompt&) = default;
};

inline ClosePrompt close_prompt_of(std::vector<std::uint64_t> ids, const UnsavedWork& work) {
  return ClosePrompt{std::move(ids), work, unsaved_summary(work), unsaved_consequences(work)};
}

}  // namespace vesk::engine
