#pragma once
// The SSM sessions open at AWS under the owner's identity, for every AWS
// profile and region that the saved SSM connections use, each matched with
// the saved connection it serves.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/aws/aws_sessions.h"
#include "core/error/vesk_error.h"
#include "engine/connections/environment.h"

namespace vesk::engine {

class Store;

struct OpenAwsSession {
  core::SsmSession session;
  std::optional<std::string> connection_id;
  std::optional<std::string> connection_name;
  std::optional<Environment> env;
  // The SSM forward of a connection open in this process holds it.
  bool ours = false;
  // This app started it: `ours`, or a process of the app recorded it.
  bool vesk = false;

  friend bool operator==(const OpenAwsSession&, const OpenAwsSession&) = default;
};

// The sessions of one (profile, region) pair, or why they could not be
// listed.
struct AwsSessionGroup {
  std::optional<std::string> profile;
  std::optional<std::string> region;
  std::vector<OpenAwsSession> sessions;  // AWS's order; empty with an error
  std::optional<core::VeskError> error;

  friend bool operator==(const AwsSessionGroup&, const AwsSessionGroup&) = default;
};

// One group per distinct (profile, region) of the saved SSM connections, in
// the order of first use. Never fails as a whole: a pair's failure stays in
// its group, and saved connections that cannot be loaded give no groups.
// The pairs are asked one after another, two runs of the `aws` tool each.
base::Async<std::vector<AwsSessionGroup>> list_open_aws_sessions(std::shared_ptr<Store> store);

}  // namespace vesk::engine
