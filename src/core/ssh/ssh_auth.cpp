#include "core/ssh/ssh_auth.h"

#include <libssh/libssh.h>

#include <cstdlib>
#include <functional>

#include "base/runtime/run_blocking.h"
#include "base/text/utf8.h"
#include "core/ssh/ssh_agent_client.h"
#include "core/ssh/ssh_public_key.h"

namespace vesk::core {

namespace {

// Calls a libssh login function until it stops answering "again", waiting
// on the socket in between.
base::Async<SshAuthOutcome> drive(SshClientSession& session, const std::function<int()>& attempt) {
  for (;;) {
    const int rc = attempt();
    if (rc == SSH_AUTH_SUCCESS) co_return SshAuthOutcome::Accepted;
    // A partial success still leaves the owner logged out; an error ends
    // the attempt like a refusal.
    if (rc != SSH_AUTH_AGAIN) co_return SshAuthOutcome::Refused;
    co_await session.wait_socket();
  }
}

std::optional<std::string> agent_socket_path(const SshAgentAuth& auth) {
  if (auth.socket) return auth.socket;
  const char* value = std::getenv("SSH_AUTH_SOCK");
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

base::Async<Result<SshAuthOutcome>> authenticate_with_agent(SshClientSession& session, const SshAgentAuth& auth,
                                                            const std::string& user, AgentDeadline deadline) {
  const auto path = agent_socket_path(auth);
  if (!path) co_return fail(agent_has_no_key_error());
  struct Listed {
    base::UniqueFd agent;
    std::optional<std::vector<AgentIdentity>> identities;
  };
  // Blocking on the pool, bounded by the login's deadline, so an agent that
  // never answers keeps neither a worker nor a pool thread past it.
  auto list = [path = *path, deadline] {
    Listed listed;
    listed.agent = connect_ssh_agent(path, deadline);
    if (listed.agent) listed.identities = list_agent_identities(listed.agent.get(), deadline);
    return listed;
  };
  Listed listed = co_await base::run_blocking(std::move(list));
  // An agent that did not answer within the login's limit is a login that
  // did not end in time, which counts as refused.
  if (!listed.identities && std::chrono::steady_clock::now() >= deadline) co_return SshAuthOutcome::Refused;
  if (!listed.agent || !listed.identities || listed.identities->empty()) co_return fail(agent_has_no_key_error());

  std::vector<AgentIdentity> usable;
  for (auto& identity : *listed.identities) {
    const auto key = parse_ssh_public_key(identity.blob);
    if (key && !is_certificate_algorithm(key->algorithm)) usable.push_back(std::move(identity));
  }
  if (usable.empty()) co_return SshAuthOutcome::Refused;

  AgentIdentityRelay relay(std::move(listed.agent), std::move(usable), deadline);
  base::UniqueFd client = relay.take_client_socket();
  if (!client || ssh_set_agent_socket(session.native(), client.get()) != SSH_OK) {
    co_return fail(agent_has_no_key_error());
  }
  client.release();  // libssh closes it with the session
  // libssh waits for the agent's signature synchronously, so each attempt
  // runs on the blocking pool. Leaving this frame (the login's limit
  // passed) shuts the relay down, which ends a call still waiting on it.
  // Named first for g++ 12's sake: a temporary in a co_await expression is
  // destroyed twice.
  const std::function<int(ssh_session_struct*)> attempt = [user](ssh_session_struct* native) {
    return ssh_userauth_agent(native, user.c_str());
  };
  for (;;) {
    const int rc = co_await session.call_blocking(attempt);
    if (rc == SSH_AUTH_SUCCESS) co_return SshAuthOutcome::Accepted;
    if (rc != SSH_AUTH_AGAIN) co_return SshAuthOutcome::Refused;
    co_await session.wait_socket();
  }
}

}  // namespace

VeskError ssh_auth_rejected_error(const SshSettings& settings) {
  if (std::holds_alternative<SshPasswordAuth>(settings.auth)) {
    return VeskError(ErrorKind::Auth, "The SSH password was not accepted")
        .with_hint("Re-type it, or ask whoever runs the jump host. Nothing was changed.");
  }
  return VeskError(ErrorKind::Auth, "The SSH key was not accepted")
      .with_hint("Check that the key is authorised for " + settings.user + " on the jump host.");
}

VeskError agent_has_no_key_error() {
  return VeskError(ErrorKind::Auth, "No SSH key is available from the agent")
      .with_hint("Start ssh-agent and add a key with ssh-add.");
}

base::Async<Result<SshAuthOutcome>> authenticate_ssh(SshClientSession& session, const SshSettings& settings,
                                                    const SshPrivateKey* key, const std::string& password,
                                                    std::chrono::steady_clock::time_point deadline) {
  const std::string& user = settings.user;
  if (std::holds_alternative<SshPasswordAuth>(settings.auth)) {
    co_return co_await drive(session,
                             [&] { return ssh_userauth_password(session.native(), user.c_str(), password.c_str()); });
  }
  if (std::holds_alternative<SshKeyFileAuth>(settings.auth)) {
    if (key == nullptr) co_return SshAuthOutcome::Refused;
    co_return co_await drive(session,
                             [&] { return ssh_userauth_publickey(session.native(), user.c_str(), key->native()); });
  }
  co_return co_await authenticate_with_agent(session, std::get<SshAgentAuth>(settings.auth), user, deadline);
}

}  // namespace vesk::core
