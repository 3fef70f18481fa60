/*
 * Finds the saved connection a typed name means and words the message for when there is not
 * exactly one. The result points into the caller's vector, which must outlive it.
 */
#include "server/cli/ssm_match.h"

#include <algorithm>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "server/cli/command_data.h"

namespace vesk::server {

// With "prod" and "prod-eu" saved, "Prod" finds the first as an exact name, while "pr" begins both
// and gives Several. An empty argument begins every name.
SsmMatch match_ssm_connection(const std::vector<engine::SavedConnection>& connections, std::string_view argument) {
  const std::string wanted = base::to_lower_unicode(base::trim_white_space(argument));
  std::vector<const engine::SavedConnection*> exact;
  std::vector<const engine::SavedConnection*> prefixed;
  for (const auto& connection : connections) {
    const std::string name = base::to_lower_unicode(connection.name);
    if (name == wanted) exact.push_back(&connection);
    if (name.starts_with(wanted)) prefixed.push_back(&connection);
  }
  // An exact name is in both lists; the prefix list counts only when no name is exact.
  const auto& matches = exact.empty() ? prefixed : exact;
  if (matches.empty()) return {SsmMatch::Kind::None, nullptr};
  if (matches.size() > 1) return {SsmMatch::Kind::Several, nullptr};
  const auto* found = matches.front();
  return {found->ssm ? SsmMatch::Kind::Found : SsmMatch::Kind::FoundWithoutSsm, found};
}

std::string no_single_match_text(const std::vector<engine::SavedConnection>& connections, std::string_view argument) {
  std::string text = "No single connection matches " + std::string(argument) + ".\n";
  std::string names;
  for (const auto& connection : connections) {
    // The matching may have covered connections without a tunnel, but only those with one are
    // offered as choices.
    if (!connection.ssm) continue;
    if (!names.empty()) names += ", ";
    names += connection.name;
  }
  // Checked by the SSM target, not by the names' text: a name may be empty.
  const bool any = std::any_of(connections.begin(), connections.end(), [](const auto& c) { return c.ssm.has_value(); });
  text += any ? "SSM connections: " + names + "\n" : std::string("No saved connection uses AWS SSM.\n");
  return text;
}

void report_no_single_match(const std::vector<engine::SavedConnection>& connections, std::string_view argument) {
  write_err(no_single_match_text(connections, argument));
}

}  // namespace vesk::server
