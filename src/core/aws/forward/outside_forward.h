#pragma once
// Using an SSM forward that was opened outside the app: when the wanted local
// port is already served by a matching port-forward session, the app uses it
// instead of failing.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/aws/aws_binaries.h"
#include "core/aws/forward/port_listener.h"
#include "core/aws/forward/ssm_forward.h"

namespace vesk::core {

// Whether the process may be trusted to carry the owner's database traffic:
// it runs as this process's user and its executable is the `aws` tool or the
// Session Manager plugin that `tools` found. A command line alone proves
// nothing, since any program can claim to be a session.
bool may_adopt_outside_forward(pid_t pid, const AwsBinaries& tools);

// A handle that stands for the outside forward: nothing is started, and
// dropping it signals nothing.
SsmForward adopt_outside_forward(std::uint16_t local_port, pid_t pid, std::string listener);

}  // namespace vesk::core
