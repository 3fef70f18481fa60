#include "core/ssh/ssh_auth.h"

#include <libssh/libssh.h>

#include <cstdlib>
#include <functional>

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
                                                            const std::string& user) {
  const auto path = agent_socket_path(auth);
  if (!path) co_return fail(agent_has_no_key_error());
  base::UniqueFd agent = connect_ssh_agent(*path);
  if (!agent) co_return fail(agent_has_no_key_error());
  auto identities = list_agent_identities(agent.get());
  if (!identities || identities->empty()) co_return fail(agent_has_no_key_error());

  std::vector<AgentIdentity> usable;
  for (auto& identity : *identities) {
    const auto key = parse_ssh_public_key(identity.blob);
    if (key && !is_certificate_algorithm(key->algorithm)) usable.push_back(std::move(identity));
  }
  if (usable.empty()) co_return SshAuthOutcome::Refused;

  AgentIdentityRelay relay(std::move(agent), std::move(usable));
  base::UniqueFd client = relay.take_client_socket();
  if (!client || ssh_set_agent_socket(session.native(), client.get()) != SSH_OK) {
    co_return fail(agent_has_no_key_error());
  }
  client.release();  // libssh closes it with the session
  co_return co_await drive(session, [&] { return ssh_userauth_agent(session.native(), user.c_str()); });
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
                                                    const SshPrivateKey* key, const std::string& password) {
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
  co_return co_await authenticate_with_agent(session, std::get<SshAgentAuth>(settings.auth), user);
}

}  // namespace vesk::core
