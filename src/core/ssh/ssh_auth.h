#pragma once

#include <chrono>
#include <string>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "core/ssh/ssh_key_file.h"
#include "core/ssh/ssh_session.h"
#include "core/ssh/ssh_settings.h"

namespace vesk::core {

enum class SshAuthOutcome { Accepted, Refused };

// Logs in by the one method of the settings' auth: one password attempt;
// one attempt with the key read beforehand; or the agent's identities in
// the order it lists them, certificates skipped, until one is accepted.
// The agent's answers count against `deadline`, and the agent is talked to
// off the runtime's workers, so a silent agent holds up only this login.
base::Async<Result<SshAuthOutcome>> authenticate_ssh(SshClientSession& session, const SshSettings& settings,
                                                    const SshPrivateKey* key, const std::string& password,
                                                    std::chrono::steady_clock::time_point deadline);

VeskError ssh_auth_rejected_error(const SshSettings& settings);
VeskError agent_has_no_key_error();

}  // namespace vesk::core
