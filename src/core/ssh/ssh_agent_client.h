#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fs/unique_fd.h"

namespace vesk::core {

// One key the agent offers.
struct AgentIdentity {
  std::string blob;  // the public key's wire encoding
  std::string comment;
};

using AgentDeadline = std::chrono::steady_clock::time_point;

// Connects to an SSH agent's Unix socket; an empty descriptor when that
// fails or does not succeed before the deadline. Blocking.
base::UniqueFd connect_ssh_agent(const std::string& socket_path, AgentDeadline deadline);

// The agent's identities in the order it lists them; nothing when it does
// not answer as the agent protocol says or not before the deadline (an
// agent waiting for a confirmation or a touch counts as no answer).
// Blocking.
std::optional<std::vector<AgentIdentity>> list_agent_identities(int agent, AgentDeadline deadline);

// Stands between libssh and the real agent for one authentication: it lists
// only the identities given to it, in their order, and passes signature
// requests on to the agent. libssh tries every identity its agent lists, so
// this is how certificates are kept out and the order kept. Serves on a
// thread of its own because libssh talks to its agent synchronously. A
// signature the agent has not given by the deadline is answered as a
// failure.
class AgentIdentityRelay {
 public:
  AgentIdentityRelay(base::UniqueFd agent, std::vector<AgentIdentity> identities, AgentDeadline deadline);
  AgentIdentityRelay(const AgentIdentityRelay&) = delete;
  AgentIdentityRelay& operator=(const AgentIdentityRelay&) = delete;
  // Stops serving; libssh's end then reads end-of-file.
  ~AgentIdentityRelay();

  // The socket for libssh's side (ssh_set_agent_socket takes it over);
  // empty when the relay could not be set up.
  base::UniqueFd take_client_socket();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vesk::core
