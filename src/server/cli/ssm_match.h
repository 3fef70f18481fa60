#pragma once
// Finding the one saved connection a typed name means in `vesk ssm`.

#include <string>
#include <string_view>
#include <vector>

#include "engine/connections/saved_connection.h"

namespace vesk::server {

struct SsmMatch {
  enum class Kind { Found, FoundWithoutSsm, None, Several };
  Kind kind = Kind::None;
  const engine::SavedConnection* connection = nullptr;  // Found and FoundWithoutSsm only
};

// The argument, trimmed and lower-cased (full Unicode), against each name
// lower-cased: exact names first, then names it begins.
SsmMatch match_ssm_connection(const std::vector<engine::SavedConnection>& connections, std::string_view argument);

// Why nothing was chosen, and the SSM connections there are; each line ends
// with a line feed.
std::string no_single_match_text(const std::vector<engine::SavedConnection>& connections, std::string_view argument);
// The same on standard error.
void report_no_single_match(const std::vector<engine::SavedConnection>& connections, std::string_view argument);

}  // namespace vesk::server
