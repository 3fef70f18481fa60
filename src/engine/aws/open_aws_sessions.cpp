/*
 * Gathers the distinct profile and region pairs of the saved SSM connections, then asks AWS pair
 * by pair for the caller's active sessions and labels each one with the saved connection it
 * matches and with who started it. The saved connections, the ids held by open forwards and the
 * recorded ids are read once, before the first AWS call, so every group is matched against the
 * same data.
 */
#include "engine/aws/open_aws_sessions.h"

#include <algorithm>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "core/aws/aws_cli.h"
#include "core/aws/own_ssm_sessions.h"
#include "engine/aws/open_ssm_session_ids.h"
#include "engine/store/store.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::engine {

namespace {

using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Matches by target alone, whichever pair the session was listed under; when several connections
// share a target, the first in load order wins. Each connection passed in must have `ssm` set, as
// it is dereferenced unchecked.
OpenAwsSession match_session(core::SsmSession session, const std::vector<SavedConnection>& connections,
                             const std::vector<std::string>& open_ids, const std::vector<std::string>& own_ids) {
  OpenAwsSession listed;
  listed.ours = contains(open_ids, session.session_id);
  listed.vesk = listed.ours || contains(own_ids, session.session_id);
  const auto matched = std::find_if(connections.begin(), connections.end(), [&session](const SavedConnection& c) {
    return base::trim_white_space(c.ssm->target) == session.target;
  });
  if (matched != connections.end()) {
    listed.connection_id = matched->id;
    listed.connection_name = matched->name;
    listed.env = matched->env;
  }
  // Moved last, because the id and the target are still read from `session` above.
  listed.session = std::move(session);
  return listed;
}

}  // namespace

base::Async<std::vector<AwsSessionGroup>> list_open_aws_sessions(std::shared_ptr<Store> store) {
  auto load = [store] { return store->load_connections(); };
  auto loaded = co_await base::run_blocking(std::move(load));
  std::vector<SavedConnection> connections;
  if (loaded) {
    for (auto& connection : loaded->connections) {
      // This filter is what lets the code below dereference `ssm` without a check.
      if (connection.ssm) connections.push_back(std::move(connection));
    }
  }

  std::vector<Pair> pairs;
  for (const auto& connection : connections) {
    Pair pair{core::non_blank_trimmed(connection.ssm->profile), core::non_blank_trimmed(connection.ssm->region)};
    // Connections with (dev, eu-west-1), (dev, us-east-1) and again (dev, eu-west-1) give two
    // pairs, so AWS is not asked twice for the same sessions.
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
  }

  const auto open_ids = open_ssm_session_ids();
  auto read_own = [] { return core::read_own_ssm_sessions(); };
  const auto own_entries = co_await base::run_blocking(std::move(read_own));
  std::vector<std::string> own_ids;
  for (const auto& entry : own_entries) own_ids.push_back(entry.session_id);

  const auto tools = core::find_aws_binaries();
  std::vector<AwsSessionGroup> groups;
  for (auto& [profile, region] : pairs) {
    AwsSessionGroup group{profile, region, {}, std::nullopt};
    // The session query takes this ARN, so without one there is nothing to ask for: the group
    // keeps the error and the loop moves on to the next pair.
    auto arn = co_await core::aws_caller_arn(tools, profile, region);
    if (!arn) {
      group.error = std::move(arn.error());
      groups.push_back(std::move(group));
      continue;
    }
    auto sessions = co_await core::describe_active_sessions(tools, std::move(*arn), profile, region);
    if (!sessions) {
      group.error = std::move(sessions.error());
      groups.push_back(std::move(group));
      continue;
    }
    for (auto& session : *sessions) {
      group.sessions.push_back(match_session(std::move(session), connections, open_ids, own_ids));
    }
    groups.push_back(std::move(group));
  }
  co_return groups;
}

}  // namespace vesk::engine
